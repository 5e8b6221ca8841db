// The application object: builds the Qt application, loads the settings and runs the main
// window until it closes. Main thread.
#pragma once

class CWardexApp {
public:
    CWardexApp();
    // Returns the process exit code.
    int InitInstance(int argc, char** argv);
};

extern CWardexApp theApp;
