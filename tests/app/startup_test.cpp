#include "AppTestSupport.h"
#include "ProgramProcess.h"
#include "app/StartupArgs.h"
#include "media/EventStore.h"
#include "settings/RecordFolder.h"
#include "support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace {
std::string Joined(const std::vector<std::string>& args)
{
    std::string out;
    for (const std::string& a : args)
        out += (out.empty() ? "" : " ") + a;
    return out;
}
}

TEST(StartupArgs, Switches)
{
    struct Case { std::vector<std::string> args; bool autoStart; bool del; std::string path; };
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
        // File names are bytes: Latin-1, broken UTF-8 and GB18030 names pass unchanged.
        {{"wardex", "delete", "/tmp/caf\xe9.avi"}, false, true, "/tmp/caf\xe9.avi"},
        {{"wardex", "delete", "/tmp/\xff\xfe\x80"}, false, true, "/tmp/\xff\xfe\x80"},
        {{"wardex", "delete", "/tmp/\xbc\xe0\xbf\xd8.avi"}, false, true, "/tmp/\xbc\xe0\xbf\xd8.avi"},
        {{"wardex", "del\xc5te", "/tmp/x"}, false, false, ""},
        {{"wardex", std::string("delete\0", 7), "/tmp/x"}, false, false, ""},
    };
    for (const Case& c : cases) {
        StartupArgs a = ParseStartupArgs(c.args);
        EXPECT_EQ(a.autoStart, c.autoStart) << Joined(c.args);
        EXPECT_EQ(a.deleteFile, c.del) << Joined(c.args);
        EXPECT_EQ(a.deletePath, c.path) << Joined(c.args);
    }
}

// The program itself, started with the bytes of a name that is not UTF-8, removes that file.
TEST(StartupArgs, ProgramDeletesFileWithNonUtf8Name)
{
    apptest::CleanProfile();
    apptest::UseTempSaveFolder();
    std::string dir = testenv::MakeTempDir("del");
    const std::string names[] = {"caf\xe9", "\xd6\xd0\xce\xc4"};  // Latin-1, GBK
    const std::string entry = "2014-03-01/09\xEF\xBC\x9A" "05\xEF\xBC\x9A" "07 #1.avi";
    for (const std::string& name : names) {
        // A recording of the program in a record folder whose name is not UTF-8.
        const std::string folder = dir + "/" + name + "/";
        std::string f = folder + entry;
        fs::create_directories(folder + "2014-03-01");
        std::ofstream(f) << "x";
        ASSERT_TRUE(fs::exists(f));
        ASSERT_TRUE(EventStore::Open(folder)->EnterFile(entry));
        // The file whose name is the text a decoding of the argument would give must survive.
        std::string neighbour = QString::fromLocal8Bit(f.c_str()).toStdString();
        ASSERT_NE(neighbour, f);
        fs::create_directories(fs::path(neighbour).parent_path());
        std::ofstream(neighbour) << "x";
        pid_t pid = apptest::SpawnProgram({"delete", f});
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(testenv::WaitFor([&] { return !fs::exists(f); }, 30000)) << "still there: " << name;
        EXPECT_TRUE(fs::exists(neighbour));
        kill(pid, SIGTERM);
        int status = 0;
        ASSERT_TRUE(apptest::WaitProgram(pid, 60000, status));
        EXPECT_EQ(apptest::DescribeStatus(status), "exit 0");
    }
}

TEST(StartupArgs, DeleteFileProcDeletesOnlyTheProgramsFiles)
{
    const std::string dir = testenv::MakeTempDir("del") + "/";
    const std::string entry = "2014-03-01/09\xEF\xBC\x9A" "05\xEF\xBC\x9A" "07 #1.avi";
    fs::create_directories(dir + "2014-03-01");
    std::ofstream(dir + entry) << "x";
    ASSERT_TRUE(EventStore::Open(dir)->EnterFile(entry));
    std::string why;
    EXPECT_EQ(DeleteFileProc(dir + entry, {}, &why), 0) << why;
    EXPECT_FALSE(fs::exists(dir + entry));
    EXPECT_EQ(DeleteFileProc(dir + entry), 0);  // already gone: ends at once
    // Anything else stays, at once, with the reason.
    for (const std::string& f : {dir + "old.exe", dir + "2014-03-01/09\xEF\xBC\x9A" "05\xEF\xBC\x9A" "08 #1.avi"}) {
        std::ofstream(f) << "x";
        std::string why;
        EXPECT_EQ(DeleteFileProc(f, {}, &why), 1) << f;
        EXPECT_TRUE(fs::exists(f)) << f;
        EXPECT_FALSE(why.empty()) << f;
    }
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
