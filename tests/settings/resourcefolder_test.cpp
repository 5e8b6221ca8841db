// Where the program finds its help page and sounds: beside the executable (a build folder) or in
// the share folder of an installed program.
#include "settings/RecordFolder.h"
#include "settings/SettingsStore.h"
#include "settings/ResourceFolder.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
void Touch(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}
}

TEST(ResourceFolder, FollowsTheLayoutTheExecutableIsIn)
{
    struct Case { const char* name; bool besideExe; bool inShare; const char* expected; };
    const Case cases[] = {
        {"build", true, false, "bin/"},
        {"installed", false, true, "share/wardex/"},
        {"both", true, true, "bin/"},
        {"neither", false, false, "bin/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = testenv::MakeTempDir(std::string("res_") + c.name) + "/";
        fs::create_directories(root + "bin");
        if (c.besideExe)
            Touch(root + "bin/help.html");
        if (c.inShare)
            Touch(root + "share/wardex/help.html");
        const std::string exeFolder = root + "bin/";
        const std::string found = ResourceFolderFor(exeFolder);
        EXPECT_EQ(fs::weakly_canonical(found), fs::weakly_canonical(root + c.expected));
        EXPECT_EQ(found.back(), '/');
        EXPECT_EQ(IsInstalledLayout(exeFolder), !c.besideExe && c.inShare);
    }
}

TEST(ResourceFolder, BuildFolderHasTheResourcesBesideTheExecutable)
{
    // The tests run from the build folder, where the resources are copied beside the programs.
    EXPECT_EQ(GetResourceFolder(), SettingsStore::GetProgramFolder());
    EXPECT_TRUE(fs::is_regular_file(GetResourceFolder() + "help.html"));
    EXPECT_TRUE(fs::is_regular_file(GetResourceFolder() + "TakePhoto.wav"));
    EXPECT_FALSE(IsInstalledLayout(SettingsStore::GetProgramFolder()));
}
