// Placed beside an installed or unpacked wardex, says where a program in that folder finds its
// resources: the help page and the photo sound. Exit status 0 when both are there.
#include "online/HelpCommands.h"
#include "settings/RecordFolder.h"
#include "settings/SettingsStore.h"
#include "settings/ResourceFolder.h"

#include <cstdio>
#include <sys/stat.h>

namespace {
bool IsFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}

int main()
{
    const std::string help = HelpFilePath();
    const std::string sound = GetResourceFolder() + "TakePhoto.wav";
    std::printf("resources %s\nhelp %s\nsound %s\ninstalled %d\nrecord %s\n",
                GetResourceFolder().c_str(), help.c_str(), sound.c_str(),
                IsInstalledLayout(SettingsStore::GetProgramFolder()) ? 1 : 0,
                GetDefaultRecordFolder().c_str());
    return IsFile(help) && IsFile(sound) ? 0 : 1;
}
