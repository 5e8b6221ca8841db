// A camera keeps its number across runs, whatever cameras are added before it in the list.
#include "devices/CameraNumbers.h"
#include "devices/SelectDevDlg.h"
#include "SelectDevDlgTestSupport.h"
#include "settings/NetCameraList.h"
#include "settings/SettingsStore.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

using namespace selectdev;
using testenv::DemoCameras;

TEST(CameraNumbers, AssignKeepsStoredNumbersAndGivesNewOnesTheLowestFree)
{
    struct Case {
        const char* what;
        std::map<int, std::string> stored;
        std::vector<std::string> ids;
        std::vector<int> numbers;
        std::map<int, std::string> after;
    };
    const Case cases[] = {
        {"first run: in order", {}, {"a", "b"}, {1, 2}, {{1, "a"}, {2, "b"}}},
        {"a new camera listed first takes a free number", {{1, "a"}, {2, "b"}}, {"n", "a", "b"}, {3, 1, 2},
         {{1, "a"}, {2, "b"}, {3, "n"}}},
        {"an absent camera keeps its number free of others", {{1, "a"}, {2, "b"}}, {"b", "c"}, {2, 3},
         {{1, "a"}, {2, "b"}, {3, "c"}}},
        {"a gap is filled", {{2, "b"}}, {"x", "b"}, {1, 2}, {{1, "x"}, {2, "b"}}},
        {"the same identity twice gets two numbers", {{1, "a"}}, {"a", "a"}, {1, 2}, {{1, "a"}, {2, "a"}}},
    };
    for (const Case& c : cases) {
        std::map<int, std::string> stored = c.stored;
        bool changed = false;
        EXPECT_EQ(CameraNumbers::Assign(c.ids, stored, &changed), c.numbers) << c.what;
        EXPECT_EQ(stored, c.after) << c.what;
        EXPECT_EQ(changed, c.after != c.stored) << c.what;
    }
}

TEST(CameraNumbers, IdentityNamesTheCameraWithoutItsPassword)
{
    CameraSource usb;
    usb.kind = CameraSource::V4l2Node;
    usb.target = "/dev/video0";
    EXPECT_EQ(CameraNumbers::Identity(usb), "v4l2:/dev/video0");
    usb.stableId = "/dev/v4l/by-id/usb-Cam-video-index0";
    EXPECT_EQ(CameraNumbers::Identity(usb), "v4l2:/dev/v4l/by-id/usb-Cam-video-index0");
    CameraSource net;
    net.kind = CameraSource::Network;
    net.target = "rtsp://admin:secret@192.168.1.64:554/live";
    const std::string id = CameraNumbers::Identity(net);
    EXPECT_EQ(id.rfind("net:rtsp://", 0), 0u) << id;
    EXPECT_EQ(id.find("secret"), std::string::npos) << id;
    CameraSource demo;
    demo.kind = CameraSource::Demo;
    demo.demoNumber = 2;
    EXPECT_EQ(CameraNumbers::Identity(demo), "demo:2");
}

// The case that renumbered: network cameras are listed before the demo cameras.
TEST(CameraNumbers, AddingANetworkCameraKeepsTheOthersNumbers)
{
    testenv::FreshHome();
    theSettings.Load();
    DemoCameras two("2");
    auto [dir, probe] = FakeCameras({"USB Cam"});
    auto names = [&, dir = dir, probe = probe] {
        CSelectDevDlg dlg;
        dlg.SetArguments({"wardex", "task"});
        dlg.SetCameraFolder(dir, probe);
        dlg.exec();
        std::vector<std::pair<std::string, int>> out;
        for (const DeviceEntry& e : dlg.m_deviceList)
            out.emplace_back(e.name, e.Number());
        return out;
    };
    using List = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(names(), (List{{"USB Cam #1", 1}, {"演示摄像头 #2", 2}, {"演示摄像头 #3", 3}}));
    ASSERT_TRUE(NetCameraList::Save(theSettings, {{"Ball", "rtsp://127.0.0.1:9/a"}}));
    EXPECT_EQ(names(), (List{{"USB Cam #1", 1}, {"Ball #4", 4}, {"演示摄像头 #2", 2}, {"演示摄像头 #3", 3}}));
    // Again, in a new process's view of the profile: the same numbers.
    theSettings.Load();
    EXPECT_EQ(names(), (List{{"USB Cam #1", 1}, {"Ball #4", 4}, {"演示摄像头 #2", 2}, {"演示摄像头 #3", 3}}));
    // The silently built list numbers alike, and the player finds the names by number.
    CSelectDevDlg silent;
    silent.SetCameraFolder(dir, probe);
    ASSERT_EQ(silent.CollectAllDevices(), 4);
    EXPECT_EQ(silent.m_deviceList[1].Number(), 4);
    const std::map<int, std::string> stored = CameraNumbers::StoredNames();
    EXPECT_EQ(stored.at(4), "Ball");
    EXPECT_EQ(stored.at(1), "USB Cam");
}

TEST(CameraNumbers, CaptionNameLeavesTheNumberOut)
{
    EXPECT_EQ((DeviceEntry{0, 640, 480, "RTSP ball #3", 3}).CaptionName(), "RTSP ball");
    EXPECT_EQ((DeviceEntry{0, 640, 480, "RTSP ball #1", 3}).CaptionName(), "RTSP ball #1");
    EXPECT_EQ((DeviceEntry{1, 640, 480, "", 0}).Number(), 2);
}
