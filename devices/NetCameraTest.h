// The connection test of a network camera: opens the stream with the capture's time limits,
// reads one picture and says in plain words what happened. Blocks for up to about 12 seconds:
// call it on a worker thread, never on the UI thread.
#pragma once
#include <string>

struct NetCameraTestResult {
    bool ok = false;
    int width = 0;   // size of the picture received (ok only)
    int height = 0;
    // For the user, UTF-8 Chinese: the picture size, or what went wrong. Never quotes the
    // address, its host or its credentials.
    std::string message;
};

NetCameraTestResult TestNetCamera(const std::string& url);
