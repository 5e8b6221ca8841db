/*
 * Finds the resource folder by looking for help.html, which must be a regular file. It is either
 * beside the executable in a build tree, or, when only <exe>/../share/wardex/ has it, that share
 * folder with the ".." resolved.
 */
#include "settings/ResourceFolder.h"

#include "settings/SettingsStore.h"

#include <filesystem>
#include <sys/stat.h>

namespace {
// A folder holds the resources when the help page is in it.
bool HoldsResources(const std::string& folder)
{
    struct stat st;
    return stat((folder + "help.html").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string InstalledShareFolder(const std::string& exeFolder) { return exeFolder + "../share/wardex/"; }
}  // namespace

std::string ResourceFolderFor(const std::string& exeFolder)
{
    if (!IsInstalledLayout(exeFolder))
        return exeFolder;
    std::error_code ec;
    // For "/usr/bin/" this yields "/usr/share/wardex"; on error the unresolved path is kept, and
    // the trailing slash is restored just below.
    const std::filesystem::path share = std::filesystem::weakly_canonical(InstalledShareFolder(exeFolder), ec);
    std::string dir = ec ? InstalledShareFolder(exeFolder) : share.string();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

bool IsInstalledLayout(const std::string& exeFolder)
{
    return !HoldsResources(exeFolder) && HoldsResources(InstalledShareFolder(exeFolder));
}

std::string GetResourceFolder() { return ResourceFolderFor(SettingsStore::GetProgramFolder()); }
