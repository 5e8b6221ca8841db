// Command-line switches of the program and the background deletion they can ask for. Any thread.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct StartupArgs {
    bool autoStart = false;   // first argument "/auto"
    bool deleteFile = false;  // first argument "delete" with a path after it
    std::string deletePath;   // the bytes as the system passed them, whatever their encoding
};

// args[0] is the program path; args are the bytes of argv (file names need not be UTF-8).
// The switches are compared ignoring ASCII case.
StartupArgs ParseStartupArgs(const std::vector<std::string>& args);

// Deletes one of the program's own files: a recording ("<folder>/YYYY-MM-DD/<recording name>") or
// a photo ("<folder>/<photo name>") that the folder's catalogue holds, with its events, through
// OwnFileDeleter. Returns 0 when it is gone. Anything else (another name, a file the program did
// not write, a link or folder in its place) is never deleted: 1, with the reason in *why. While
// another Wardex holds the folder, or some process has the file open, or the unlink fails, it
// tries again once a second; wait(ms), when given, stands in for the pause and ends the tries
// (status 1) when it returns true.
int DeleteFileProc(std::string path, const std::function<bool(int ms)>& wait = {}, std::string* why = nullptr);
// What a "delete" start does instead of running the program: deletes the file as
// DeleteFileProc does, until it is gone or an exit signal arrives, says on stderr why a file is
// not deleted, and returns the exit status.
int RunDeleteStart(const std::string& path);
// Runs DeleteFileProc on a detached thread; false when the system cannot start one.
bool StartDeleteFileThread(const std::string& path);
