#include "settings/NetCameraList.h"
#include "settings/ProfileIni.h"
#include "settings/SettingsStore.h"
#include "support/TestEnv.h"

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A store on a fresh profile.
struct Fresh {
    Fresh() : home(testenv::FreshHome()), store(testenv::MakeTempDir("prog")) { store.Load(); }
    std::string home;
    SettingsStore store;
};

}  // namespace

TEST(NetCameraList, RoundTripKeepsEveryCharacterAndTheOrder)
{
    Fresh f;
    const std::vector<NetCamera> cameras = {
        {"大门", "rtsp://admin:p%40ss;w=rd#1@192.168.1.64:554/Streaming/Channels/101"},
        {"Garage, left", "http://cam.local:8080/video?user=admin&pwd=a,b=c"},
        {" spaced name ", "https://[fe80::1]:8443/mjpeg"},
        {"quote \" and \\ back", "rtsps://u@h/p"},
        {"@at", "rtsp://h/"},
    };
    ASSERT_TRUE(NetCameraList::Save(f.store, cameras));
    EXPECT_EQ(NetCameraList::Load(f.store), cameras);
    EXPECT_EQ(NetCameraList::Load(SettingsStore(f.store.ProgramFolder())), cameras);

    // The layout in the file: section netcam with count, name<i>, url<i>.
    const ProfileIni ini = ProfileIni::Read(SettingsStore::ProfilePath());
    EXPECT_EQ(ini.Value("netcam", "count"), "5");
    EXPECT_EQ(ini.Value("netcam", "name0"), "大门");
    EXPECT_EQ(ini.Value("netcam", "url4"), "rtsp://h/");
    // Other programs reading the INI file see the same values.
    QSettings qs(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    EXPECT_EQ(qs.value("netcam/url1").toString().toStdString(), cameras[1].url);
    EXPECT_EQ(qs.value("netcam/name2").toString().toStdString(), cameras[2].name);
}

TEST(NetCameraList, SmallStreamAndRecordingChoiceArePerCamera)
{
    Fresh f;
    const std::vector<NetCamera> cameras = {
        {"copied", "rtsp://u:main-secret@h/101", "rtsp://u:sub-secret@h/102", true},
        {"labelled", "rtsp://h/1", "", false},
        {"plain", "http://h/video"},
    };
    ASSERT_TRUE(NetCameraList::Save(f.store, cameras));
    EXPECT_EQ(NetCameraList::Load(f.store), cameras);
    const ProfileIni ini = ProfileIni::Read(SettingsStore::ProfilePath());
    EXPECT_EQ(ini.Value("netcam", "suburl0"), "rtsp://u:sub-secret@h/102");
    EXPECT_EQ(ini.Value("netcam", "copy0"), "1");
    EXPECT_EQ(ini.Value("netcam", "copy1"), "0");
    // A list written before the choice existed: every camera is copied, none has a small stream.
    std::ofstream(SettingsStore::ProfilePath()) << "[netcam]\ncount=2\nname0=a\nurl0=rtsp://h0/\n"
                                                   "name1=b\nurl1=rtsp://h1/\ncopy1=x\n";
    EXPECT_EQ(NetCameraList::Load(f.store),
              (std::vector<NetCamera>{{"a", "rtsp://h0/", "", true}, {"b", "rtsp://h1/", "", true}}));
    // A removed small stream leaves nothing behind.
    ASSERT_TRUE(NetCameraList::Save(f.store, {{"copied", "rtsp://u:main-secret@h/101"}}));
    EXPECT_EQ(ReadAll(SettingsStore::ProfilePath()).find("sub-secret"), std::string::npos);
}

TEST(NetCameraList, SavingReplacesTheWholeListAndLeavesOtherSettings)
{
    Fresh f;
    f.store.fps = 17;
    ASSERT_TRUE(f.store.Save());
    ASSERT_TRUE(f.store.SetString("camera", "size3", "1280x720"));
    ASSERT_TRUE(NetCameraList::Save(f.store, {{"a", "rtsp://u:first-secret@h1/"},
                                              {"b", "rtsp://u:second-secret@h2/"},
                                              {"c", "rtsp://u:third-secret@h3/"}}));
    ASSERT_TRUE(NetCameraList::Save(f.store, {{"b", "rtsp://u:second-secret@h2/"}}));
    const std::string text = ReadAll(SettingsStore::ProfilePath());
    EXPECT_EQ(text.find("first-secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("third-secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("name1"), std::string::npos) << text;
    EXPECT_EQ(NetCameraList::Load(f.store), (std::vector<NetCamera>{{"b", "rtsp://u:second-secret@h2/"}}));
    EXPECT_EQ(f.store.GetInt("main", "fps", 0), 17);
    EXPECT_EQ(f.store.GetString("camera", "size3"), "1280x720");

    ASSERT_TRUE(NetCameraList::Save(f.store, {}));
    EXPECT_TRUE(NetCameraList::Load(f.store).empty());
    EXPECT_EQ(ReadAll(SettingsStore::ProfilePath()).find("secret"), std::string::npos);
}

TEST(NetCameraList, HandEditedSectionsReadSafely)
{
    struct Case {
        const char* section;
        std::vector<NetCamera> expected;
    } cases[] = {
        {"", {}},
        {"[netcam]\ncount=abc\nname0=a\nurl0=rtsp://h/\n", {}},
        {"[netcam]\ncount=-2\nurl0=rtsp://h/\n", {}},
        {"[netcam]\nname0=a\nurl0=rtsp://h/\n", {}},  // no count
        {"[netcam]\ncount=3\nname0=a\nurl0=rtsp://h0/\nname1=b\nname2=c\nurl2=rtsp://h2/\n",
         {{"a", "rtsp://h0/"}, {"c", "rtsp://h2/"}}},  // an entry without an address is left out
        {"[netcam]\ncount=2\nurl0=rtsp://h0/\nurl1=\n", {{"", "rtsp://h0/"}}},
        {"[netcam]\ncount=2147483647\nname0=a\nurl0=rtsp://h0/\n", {{"a", "rtsp://h0/"}}},
        {"[netcam]\ncount = 1 \nname0 = \"x, y\" \nurl0 = rtsp://h/a;b \n", {{"x, y", "rtsp://h/a;b"}}},
    };
    for (const Case& c : cases) {
        Fresh f;
        fs::create_directories(fs::path(SettingsStore::ProfilePath()).parent_path());
        std::ofstream(SettingsStore::ProfilePath()) << "[main]\nfps=8\n" << c.section;
        EXPECT_EQ(NetCameraList::Load(f.store), c.expected) << c.section;
    }
    // Far more entries than the list holds: only the first ones count.
    Fresh f;
    std::vector<NetCamera> many;
    for (int i = 0; i < NetCameraList::kMaxCameras + 5; ++i)
        many.push_back({"cam" + std::to_string(i), "rtsp://h" + std::to_string(i) + "/"});
    ASSERT_TRUE(NetCameraList::Save(f.store, many));
    EXPECT_EQ(NetCameraList::Load(f.store).size(), static_cast<size_t>(NetCameraList::kMaxCameras));
}

TEST(NetCameraList, ProfileIsReadableByItsOwnerOnly)
{
    const mode_t oldMask = umask(022);
    {
        // A new profile.
        Fresh f;
        ASSERT_FALSE(fs::exists(SettingsStore::ProfilePath()));
        ASSERT_TRUE(NetCameraList::Save(f.store, {{"a", "rtsp://u:secret@h/"}}));
        EXPECT_EQ(ModeOf(SettingsStore::ProfilePath()), 0600u);
    }
    {
        // An existing profile that others could read is tightened by any write.
        Fresh f;
        fs::create_directories(fs::path(SettingsStore::ProfilePath()).parent_path());
        std::ofstream(SettingsStore::ProfilePath()) << "[main]\nfps=8\n";
        ASSERT_EQ(chmod(SettingsStore::ProfilePath().c_str(), 0644), 0);
        ASSERT_TRUE(f.store.SetInt("main", "fps", 9));
        EXPECT_EQ(ModeOf(SettingsStore::ProfilePath()), 0600u);
        ASSERT_EQ(chmod(SettingsStore::ProfilePath().c_str(), 0664), 0);
        ASSERT_TRUE(f.store.Save());
        EXPECT_EQ(ModeOf(SettingsStore::ProfilePath()), 0600u);
    }
    {
        // The copy kept of a damaged profile holds its passwords too.
        Fresh f;
        fs::create_directories(fs::path(SettingsStore::ProfilePath()).parent_path());
        std::ofstream(SettingsStore::ProfilePath()) << "[netcam]\ncount=1\nurl0=rtsp://u:secret@h/\n\x01garbage\n";
        ASSERT_EQ(chmod(SettingsStore::ProfilePath().c_str(), 0644), 0);
        ASSERT_TRUE(NetCameraList::Save(f.store, {}));
        ASSERT_TRUE(fs::exists(SettingsStore::ProfilePath() + ".bak"));
        EXPECT_EQ(ModeOf(SettingsStore::ProfilePath() + ".bak"), 0600u);
        EXPECT_EQ(ModeOf(SettingsStore::ProfilePath()), 0600u);
    }
    umask(oldMask);
}
