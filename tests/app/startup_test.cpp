#include "settings/RecordFolder.h"
#include "app/StartupArgs.h"
#include "support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

TEST(StartupArgs, Switches)
{
    struct Case { QStringList args; bool autoStart; bool del; std::string path; };
    const Case cases[] = {
        {{"wardex"}, false, false, ""},
        {{"wardex", "/auto"}, true, false, ""},
        {{"wardex", "/AUTO", "x"}, true, false, ""},
        {{"wardex", "auto"}, false, false, ""},
        {{"wardex", "task"}, false, false, ""},
        {{"wardex", "delete"}, false, false, ""},                  // no path: no switch at all
        {{"wardex", "DELETE", "/tmp/a b"}, false, true, "/tmp/a b"},
        {{"wardex", "delete", "/tmp/x", "/auto"}, false, true, "/tmp/x"},
        {{"wardex", "x", "/auto"}, false, false, ""},
    };
    for (const Case& c : cases) {
        StartupArgs a = ParseStartupArgs(c.args);
        EXPECT_EQ(a.autoStart, c.autoStart) << c.args.join(' ').toStdString();
        EXPECT_EQ(a.deleteFile, c.del) << c.args.join(' ').toStdString();
        EXPECT_EQ(a.deletePath, c.path);
    }
}

TEST(StartupArgs, DeleteFileProcRemovesTheFile)
{
    std::string dir = testenv::MakeTempDir("del");
    std::string f = dir + "/old.exe";
    std::ofstream(f) << "x";
    EXPECT_EQ(DeleteFileProc(f), 0);
    EXPECT_FALSE(fs::exists(f));
    EXPECT_EQ(DeleteFileProc(f), 0);  // already gone: ends at once
}

TEST(RecordFolder, BelowProgramFolderWhenWritable)
{
    std::string prog = testenv::MakeTempDir("prog") + "/";
    std::string f = DefaultRecordFolderFor(prog);
    EXPECT_EQ(f, prog + "监控录像/");
    EXPECT_TRUE(fs::is_directory(f));
    EXPECT_EQ(DefaultRecordFolderFor(prog), f);  // existing folder is kept
}

TEST(RecordFolder, UserVideosWhenProgramFolderIsReadOnly)
{
    std::string home = testenv::FreshHome();
    // Nothing can be created below /proc, not even by root.
    std::string f = DefaultRecordFolderFor("/proc/");
    EXPECT_EQ(f, home + "/Videos/监控录像/");
    EXPECT_TRUE(fs::is_directory(f));
    unsetenv("XDG_VIDEOS_DIR");
    EXPECT_EQ(DefaultRecordFolderFor("/proc/"), home + "/Videos/监控录像/");
}
