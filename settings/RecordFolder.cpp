#include "settings/RecordFolder.h"

#include "settings/SettingsStore.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
const char* const kRecordSubfolder = "监控录像";

std::string VideosFolder()
{
    if (const char* v = std::getenv("XDG_VIDEOS_DIR"); v && *v == '/')
        return v;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/Videos";
}
}

bool PathExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string DefaultRecordFolderFor(const std::string& programFolder)
{
    std::string folder = programFolder + kRecordSubfolder + "/";
    if (!PathExists(folder))
        mkdir(folder.c_str(), 0777);
    if (PathExists(folder) && access(folder.c_str(), W_OK) == 0)
        return folder;
    // An installed program's folder is read-only: recordings go to the user's videos.
    std::string videos = VideosFolder();
    std::error_code ec;
    fs::create_directories(fs::path(videos) / kRecordSubfolder, ec);
    return videos + "/" + kRecordSubfolder + "/";
}

std::string GetDefaultRecordFolder()
{
    return DefaultRecordFolderFor(SettingsStore::GetProgramFolder());
}
