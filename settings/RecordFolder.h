// Where recordings go: the default recording folder, and the choice between it and the chosen one.
// Any thread (the default folder is made when missing).
#pragma once
#include <string>

// "监控录像/" below the program folder, created when missing; when the program folder is not
// writable, "监控录像/" below the user's videos folder ($XDG_VIDEOS_DIR, else ~/Videos).
std::string GetDefaultRecordFolder();
// Same rule with the program folder given (for tests and tools).
std::string DefaultRecordFolderFor(const std::string& programFolder);
// True when path names an existing folder (or file, like GetFileAttributes).
bool PathExists(const std::string& path);

// Empty when folder is an existing folder this process may write into; else why not, in the
// system's words ("No such file or directory", "Not a directory", "Permission denied", ...).
std::string FolderUnusableReason(const std::string& folder);

// A folder as the profile means it: an absolute one as it is, a relative one (written by hand)
// below the profile's folder, wherever the program was started from. The bytes are kept as they
// are, whatever their encoding.
std::string AbsoluteRecordFolder(const std::string& folder);

// The folder a run records into.
struct SaveFolderChoice {
    std::string folder;        // the chosen folder as given, or the default one (ending with '/')
    bool fallback = false;     // the chosen folder cannot be used now: the default stands in
    bool firstChoice = false;  // nothing was ever chosen: the default is to become the setting
    std::string reason;        // why the chosen folder cannot be used
};
// chosen (made absolute by AbsoluteRecordFolder) when it is usable (FolderUnusableReason), else the
// default recording folder. A chosen
// folder that is missing or cannot be written is never replaced in the settings here: it may be
// on a disk that is not there yet.
SaveFolderChoice ChooseSaveFolder(const std::string& chosen);
