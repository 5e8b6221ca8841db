/*
 * Picks the folder a run records into. A stored choice is made absolute against the profile's
 * folder and checked with stat and access; when the choice is empty or unusable, the default
 * folder stands in. The default is the record subfolder beside the executable, created on demand.
 * When the program has the installed layout, or that folder cannot be written, the same subfolder
 * below the user's videos folder is created and used instead. Failures come back as the system's
 * error text.
 */
#include "settings/RecordFolder.h"

#include "settings/SettingsStore.h"
#include "settings/ResourceFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
const char* const kRecordSubfolder = "监控录像";

// XDG_VIDEOS_DIR counts only when it is absolute; otherwise $HOME/Videos is used, with /tmp
// standing in for an unset or empty HOME.
std::string VideosFolder()
{
    if (const char* v = std::getenv("XDG_VIDEOS_DIR"); v && *v == '/')
        return v;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/Videos";
}

std::string ErrnoText(int err)
{
    char buf[256];
    return strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
}
}

namespace {
// Declared ahead because DefaultRecordFolderFor, defined above it, falls back to it.
std::string VideosRecordFolder();
}

bool PathExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string DefaultRecordFolderFor(const std::string& programFolder)
{
    // programFolder is expected to end with '/', as GetProgramFolder returns it.
    std::string folder = programFolder + kRecordSubfolder + "/";
    if (!PathExists(folder))
        mkdir(folder.c_str(), 0777);
    // Checked again after mkdir, so a failed creation and an existing but unwritable folder both
    // lead to the videos folder.
    if (PathExists(folder) && access(folder.c_str(), W_OK) == 0)
        return folder;
    // A program folder that cannot be written: recordings go to the user's videos.
    return VideosRecordFolder();
}

namespace {
std::string VideosRecordFolder()
{
    std::string videos = VideosFolder();
    std::error_code ec;
    fs::create_directories(fs::path(videos) / kRecordSubfolder, ec);
    return videos + "/" + kRecordSubfolder + "/";
}
}  // namespace

std::string GetDefaultRecordFolder()
{
    // An installed program (bin/ and share/wardex/) keeps nothing beside its executable, even
    // when it happens to be writable (root, an unpacked package).
    const std::string exeFolder = SettingsStore::GetProgramFolder();
    if (IsInstalledLayout(exeFolder))
        return VideosRecordFolder();
    return DefaultRecordFolderFor(exeFolder);
}

std::string FolderUnusableReason(const std::string& folder)
{
    if (folder.empty())
        return ErrnoText(ENOENT);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return ErrnoText(errno);
    if (!S_ISDIR(st.st_mode))
        return ErrnoText(ENOTDIR);
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return ErrnoText(errno);
    return {};
}

std::string AbsoluteRecordFolder(const std::string& folder)
{
    if (folder.empty() || folder.front() == '/')
        return folder;
    const std::string profile = SettingsStore::ProfilePath();
    // A relative folder is joined to the profile's directory: with a profile at
    // /home/u/.config/o/Wardex.ini, "rec/" becomes "/home/u/.config/o/rec/".
    return profile.substr(0, profile.rfind('/') + 1) + folder;
}

SaveFolderChoice ChooseSaveFolder(const std::string& chosenAsStored)
{
    SaveFolderChoice c;
    if (chosenAsStored.empty()) {
        c.folder = GetDefaultRecordFolder();
        c.firstChoice = true;
        return c;
    }
    const std::string chosen = AbsoluteRecordFolder(chosenAsStored);
    c.reason = FolderUnusableReason(chosen);
    if (c.reason.empty()) {
        c.folder = chosen;
        return c;
    }
    // reason keeps why the choice failed; the stored value is left as it is, and only this run
    // uses the default.
    c.fallback = true;
    c.folder = GetDefaultRecordFolder();
    return c;
}
