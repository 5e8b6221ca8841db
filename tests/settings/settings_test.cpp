#include "settings/SettingsStore.h"
#include "settings/LegacyIni.h"
#include "support/TestEnv.h"

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}
}

TEST(SettingsStore, FreshProfileGivesDefaults)
{
    testenv::FreshHome();
    std::string folder = testenv::MakeTempDir("prog") + "/";
    SettingsStore s(folder);
    EXPECT_EQ(s.source(), SettingsStore::SourceProfile);
    s.Load();
    EXPECT_EQ(s.savepath, folder);
    EXPECT_EQ(s.useskin, 1);
    EXPECT_EQ(s.fps, 8);
    EXPECT_EQ(s.row, 0);
    EXPECT_EQ(s.col, 0);
    EXPECT_EQ(s.ssdevdlg, 1);
    EXPECT_EQ(s.tmlabel, 1);  // agrees with what the capture worker stamps
    EXPECT_EQ(s.topmost, 0);
    EXPECT_EQ(s.windowLeft + s.windowTop + s.windowRight + s.windowBottom, 0);
    EXPECT_EQ(s.run + s.hide + s.record, 0);
    EXPECT_EQ(s.face, 1);
    EXPECT_EQ(s.rinterval, 1);
    EXPECT_EQ(s.GetString("camera", "size0", "640x480"), "640x480");
    EXPECT_EQ(s.GetString("main", "savepath"), "");
    EXPECT_FALSE(fs::exists(SettingsStore::ProfilePath()));  // reading writes nothing
}

TEST(SettingsStore, SaveAndLoadRoundTrip)
{
    std::string home = testenv::FreshHome();
    std::string folder = testenv::MakeTempDir("prog") + "/";
    SettingsStore a(folder);
    a.Load();
    a.savepath = "/srv/录像/";
    a.fps = 25;
    a.row = 3;
    a.col = 4;
    a.hide = 1;
    a.rinterval = 0;
    a.windowRight = -7;
    a.Save();
    EXPECT_TRUE(SettingsStore::ProfilePath().rfind(home + "/.config/" + kProfileOrganization + "/Wardex.ini", 0) == 0);

    SettingsStore b(folder);
    b.Load();
    EXPECT_EQ(b.savepath, "/srv/录像/");
    EXPECT_EQ(b.fps, 25);
    EXPECT_EQ(b.row, 3);
    EXPECT_EQ(b.col, 4);
    EXPECT_EQ(b.hide, 1);
    EXPECT_EQ(b.rinterval, 0);
    EXPECT_EQ(b.windowRight, -7);

    EXPECT_TRUE(b.SetInt("main", "topmost", 1));
    EXPECT_EQ(b.GetInt("main", "topmost", 0), 1);
    EXPECT_TRUE(b.SetSavePath("/x/"));
    EXPECT_EQ(b.GetString("main", "savepath"), "/x/");
}

TEST(SettingsStore, NonNumberReadsAsDefault)
{
    testenv::FreshHome();
    SettingsStore s(testenv::MakeTempDir("prog"));
    fs::create_directories(fs::path(SettingsStore::ProfilePath()).parent_path());
    WriteFile(SettingsStore::ProfilePath(), "[main]\nfps=abc\nrow=\n");
    EXPECT_EQ(s.GetInt("main", "fps", 8), 8);
    EXPECT_EQ(s.GetInt("main", "row", 5), 5);
}

TEST(SettingsStore, FailedWriteIsIgnored)
{
    testenv::FreshHome();
    std::string home = testenv::MakeTempDir("ro");
    // The profile folder is a file: nothing can be written, nothing may crash.
    setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
    WriteFile(home + "/cfg", "not a folder");
    SettingsStore s(testenv::MakeTempDir("prog"));
    EXPECT_FALSE(s.SetInt("main", "fps", 3));
    s.Save();
    EXPECT_EQ(s.GetInt("main", "fps", 8), 8);
    testenv::FreshHome();
}

TEST(SettingsStore, MigratesLegacyFileOnce)
{
    testenv::FreshHome();
    std::string folder = testenv::MakeTempDir("prog") + "/";
    // A Windows-made file: CRLF, odd case, blanks, quotes, a path with backslashes, GB18030 text.
    std::string gbFolder = "D:\\\xBC\xE0\xBF\xD8\xC2\xBC\xCF\xF1\\";  // D:\监控录像\ in GB18030
    WriteFile(folder + "Wardex.ini",
              "[MAIN]\r\n SavePath = \"" + gbFolder + "\"\r\nfps=12\r\nROW = 2\r\ncol=2\r\n"
              "tmlabel=0\r\n[Auto]\r\nrun=1\r\nhide=1\r\n[window]\r\nleft=-5\r\n");
    {
        SettingsStore s(folder);
        EXPECT_EQ(s.source(), SettingsStore::SourceProfile);
        EXPECT_FALSE(fs::exists(folder + "Wardex.ini"));
        EXPECT_EQ(s.GetString("main", "savepath"), "D:\\监控录像\\");
        EXPECT_EQ(s.GetInt("main", "fps", 0), 12);
        EXPECT_EQ(s.GetInt("main", "row", 0), 2);
        EXPECT_EQ(s.GetInt("main", "tmlabel", 1), 0);
        EXPECT_EQ(s.GetInt("auto", "run", 0), 1);
        EXPECT_EQ(s.GetInt("auto", "hide", 0), 1);
        EXPECT_EQ(s.GetInt("window", "left", 0), -5);
        EXPECT_EQ(s.GetInt("detect", "face", 0), 1);  // missing in the file: its default is stored
    }
    // The second start finds no file and leaves the profile alone.
    SettingsStore t(folder);
    t.SetInt("main", "fps", 30);
    SettingsStore u(folder);
    EXPECT_EQ(u.GetInt("main", "fps", 0), 30);
}

TEST(LegacyIni, PrivateProfileRules)
{
    std::string dir = testenv::MakeTempDir("ini");
    std::string f = dir + "/a.ini";
    std::string longValue(600, 'x');
    WriteFile(f, "; comment\n[one]\nk=first\nk=second\n[two]\n  Key  =  'quoted'  \nempty=\n"
                 "num= 42abc\nneg=-3\nword=abc\nlong=" + longValue + "\nzh=" + std::string(300, 'a') +
                 "\xE4\xB8\xAD\xE6\x96\x87\n");
    struct Case { const char* sec; const char* key; std::optional<std::string> want; };
    const Case cases[] = {
        {"ONE", "K", "first"}, {"two", "key", "quoted"}, {"two", "empty", ""},
        {"two", "missing", std::nullopt}, {"three", "k", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LegacyIni::ReadString(f, c.sec, c.key), c.want) << c.sec << "/" << c.key;
    EXPECT_EQ(LegacyIni::ReadString(f, "two", "long")->size(), 519u);
    EXPECT_EQ(LegacyIni::ReadInt(f, "two", "num", 7), 42);
    EXPECT_EQ(LegacyIni::ReadInt(f, "two", "neg", 7), -3);
    EXPECT_EQ(LegacyIni::ReadInt(f, "two", "word", 7), 0);
    EXPECT_EQ(LegacyIni::ReadInt(f, "two", "empty", 7), 7);
    EXPECT_EQ(LegacyIni::ReadInt(dir + "/none.ini", "two", "num", 7), 7);
    EXPECT_EQ(LegacyIni::CutUtf8("ab中", 4), "ab");
}
