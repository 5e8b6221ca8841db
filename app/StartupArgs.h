// Command-line switches of the program and the background deletion they can ask for. Any thread.
#pragma once
#include <QStringList>
#include <string>

struct StartupArgs {
    bool autoStart = false;   // first argument "/auto"
    bool deleteFile = false;  // first argument "delete" with a path after it
    std::string deletePath;
};

// args[0] is the program path; comparisons ignore case.
StartupArgs ParseStartupArgs(const QStringList& args);

// Deletes the file, retrying once a second while it exists and cannot be deleted.
int DeleteFileProc(std::string path);
// Runs DeleteFileProc on a detached thread; false when the system cannot start one.
bool StartDeleteFileThread(const std::string& path);
