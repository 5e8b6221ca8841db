// Where recordings go when no folder has been chosen. UI thread.
#pragma once
#include <string>

// "监控录像/" below the program folder, created when missing; when the program folder is not
// writable, "监控录像/" below the user's videos folder ($XDG_VIDEOS_DIR, else ~/Videos).
std::string GetDefaultRecordFolder();
// Same rule with the program folder given (for tests and tools).
std::string DefaultRecordFolderFor(const std::string& programFolder);
// True when path names an existing folder (or file, like GetFileAttributes).
bool PathExists(const std::string& path);
