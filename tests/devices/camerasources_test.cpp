#include "devices/CameraDS.h"
#include "devices/CameraSize.h"
#include "devices/V4l2Info.h"
#include "settings/NetCameraList.h"
#include "settings/SettingsStore.h"
#include "support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <map>

namespace fs = std::filesystem;

namespace {

using testenv::DemoCameras;

// A device folder with capture nodes video0, video2, ... (each with a metadata node after it),
// answered by a fake V4L2 query.
std::pair<std::string, CCameraDS::NodeProbe> FakeCameras(const std::vector<std::string>& cards)
{
    std::string dir = testenv::MakeTempDir("dev");
    std::map<std::string, std::string> byNode;
    for (size_t i = 0; i < cards.size(); ++i) {
        std::ofstream(dir + "/video" + std::to_string(i * 2)) << "x";
        std::ofstream(dir + "/video" + std::to_string(i * 2 + 1)) << "x";
        byNode["video" + std::to_string(i * 2)] = cards[i];
    }
    auto probe = [byNode](const std::string& path, CCameraDS::NodeInfo& info) {
        auto it = byNode.find(fs::path(path).filename().string());
        info.capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE;
        info.deviceCaps = it == byNode.end() ? V4L2_CAP_META_CAPTURE : V4L2_CAP_VIDEO_CAPTURE;
        info.card = it == byNode.end() ? "metadata" : it->second;
        return true;
    };
    return {dir, probe};
}

void Link(const fs::path& link, const fs::path& target)
{
    fs::create_directories(link.parent_path());
    fs::remove(link);
    fs::create_symlink(target, link);
}

v4l2_frmsizeenum Discrete(uint32_t w, uint32_t h)
{
    v4l2_frmsizeenum r{};
    r.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    r.discrete.width = w;
    r.discrete.height = h;
    return r;
}

v4l2_frmsizeenum Range(uint32_t type, uint32_t minW, uint32_t maxW, uint32_t stepW, uint32_t minH, uint32_t maxH,
                       uint32_t stepH)
{
    v4l2_frmsizeenum r{};
    r.type = type;
    r.stepwise = {minW, maxW, stepW, minH, maxH, stepH};
    return r;
}

}  // namespace

TEST(CameraSources, RealThenNetworkThenDemoCameras)
{
    testenv::FreshHome();
    theSettings.Load();
    DemoCameras two("2");
    auto [dir, probe] = FakeCameras({"USB Cam A", "USB Cam B"});
    ASSERT_TRUE(NetCameraList::Save(theSettings, {{"大门", "rtsp://admin:secret@10.0.0.5/live"},
                                                  {"", "http://viewer:hunter2@10.0.0.6:8080/video"}}));
    CCameraDS ds(dir, probe);
    const std::vector<CameraSource> all = ds.Enumerate();
    ASSERT_EQ(all.size(), 6u);
    ASSERT_EQ(ds.CountDevices(), 6);
    const CameraSource::Kind kinds[] = {CameraSource::V4l2Node, CameraSource::V4l2Node, CameraSource::Network,
                                        CameraSource::Network,  CameraSource::Demo,     CameraSource::Demo};
    const std::string names[] = {"USB Cam A", "USB Cam B", "大门", "http://***:***@10.0.0.6:8080/video",
                                 "演示摄像头", "演示摄像头"};
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].kind, kinds[i]) << i;
        EXPECT_EQ(all[i].name, names[i]) << i;
        char buf[CCameraDS::kNameBufferSize] = "";
        ds.GetDeviceName(static_cast<int>(i), buf, sizeof buf);
        EXPECT_EQ(std::string(buf), names[i]) << i;
        EXPECT_EQ(std::string(buf).find("secret"), std::string::npos);
        EXPECT_EQ(std::string(buf).find("hunter2"), std::string::npos);
    }
    EXPECT_EQ(all[2].target, "rtsp://admin:secret@10.0.0.5/live");
    EXPECT_EQ(all[2].apiPreference, cv::CAP_FFMPEG);
    EXPECT_EQ(all[4].demoNumber, 0);
    EXPECT_EQ(all[5].demoNumber, 1);

    // A list given to the enumerator replaces the profile's.
    CCameraDS other(dir, probe);
    other.SetNetworkCameras({{"Only", "rtsp://h/"}});
    EXPECT_EQ(other.CountDevices(), 5);
    CameraSource s;
    ASSERT_TRUE(other.GetDeviceSource(2, s));
    EXPECT_EQ(s.name, "Only");

    // Network cameras alone are cameras too.
    DemoCameras none(nullptr);
    CCameraDS netOnly(testenv::MakeTempDir("empty"), probe);
    EXPECT_EQ(netOnly.CountDevices(), 2);
    ASSERT_TRUE(NetCameraList::Save(theSettings, {}));
    EXPECT_EQ(netOnly.CountDevices(), 0);
}

TEST(CameraSources, StableIdentityPrefersByIdAndFollowsAReplug)
{
    DemoCameras none(nullptr);
    auto [dir, probe] = FakeCameras({"Cam A", "Cam B", "Cam C"});
    const fs::path v4l = fs::path(dir) / "v4l";
    Link(v4l / "by-id/usb-Vendor_Cam_A_123-video-index0", "../../video0");
    Link(v4l / "by-id/usb-Vendor_Cam_A_123-video-index1", "../../video1");
    Link(v4l / "by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0", "../../video0");
    Link(v4l / "by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0", "../../video2");
    Link(v4l / "by-id/usb-Broken-video-index0", "../../video99");  // dangling

    const std::vector<CameraSource> all = CCameraDS(dir, probe).Enumerate();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].stableId, (v4l / "by-id/usb-Vendor_Cam_A_123-video-index0").string());
    EXPECT_EQ(all[1].stableId, (v4l / "by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0").string());
    EXPECT_EQ(all[2].stableId, "");  // no link at all

    EXPECT_EQ(ResolveStableIdentity(all[0].stableId), fs::canonical(fs::path(dir) / "video0").string());
    // Replugged: the camera comes back as video6.
    std::ofstream(fs::path(dir) / "video6") << "x";
    Link(v4l / "by-id/usb-Vendor_Cam_A_123-video-index0", "../../video6");
    EXPECT_EQ(ResolveStableIdentity(all[0].stableId), fs::canonical(fs::path(dir) / "video6").string());
    // Unplugged: the link is gone or points at nothing.
    fs::remove(fs::path(dir) / "video6");
    EXPECT_EQ(ResolveStableIdentity(all[0].stableId), "");
    fs::remove(v4l / "by-id/usb-Vendor_Cam_A_123-video-index0");
    EXPECT_EQ(ResolveStableIdentity(all[0].stableId), "");
    EXPECT_EQ(ResolveStableIdentity(""), "");
    EXPECT_EQ(ResolveStableIdentity((fs::path(dir) / "video0").string()), "");  // a node is no identity
    EXPECT_EQ(FindStableIdentity((fs::path(dir) / "missing").string(), dir), "");
}

TEST(CameraSources, FrameSizeRecordsTable)
{
    struct Case {
        std::vector<v4l2_frmsizeenum> records;
        std::vector<cv::Size> sizes;
    } cases[] = {
        {{}, {}},
        {{Discrete(1280, 720), Discrete(640, 480), Discrete(640, 480), Discrete(320, 240), Discrete(0, 0)},
         {{320, 240}, {640, 480}, {1280, 720}}},
        // Stepwise 16..1920 x 16..1080 in steps of 16 (YUYV of many UVC chips).
        {{Range(V4L2_FRMSIZE_TYPE_STEPWISE, 16, 1920, 16, 16, 1080, 8)},
         {{16, 16}, {160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 360}, {640, 480}, {800, 600},
          {1024, 768}, {1280, 720}, {1280, 960}, {1280, 1024}, {1920, 1080}}},
        // Steps that only some usual sizes lie on.
        {{Range(V4L2_FRMSIZE_TYPE_STEPWISE, 320, 1280, 320, 240, 960, 240)},
         {{320, 240}, {640, 480}, {1280, 720}, {1280, 960}}},
        {{Range(V4L2_FRMSIZE_TYPE_CONTINUOUS, 100, 700, 1, 100, 500, 1)},
         {{100, 100}, {160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 360}, {640, 480}, {700, 500}}},
        // Two formats: the sizes of both, once each.
        {{Discrete(640, 480), Discrete(1920, 1080), Discrete(640, 480), Discrete(800, 600)},
         {{640, 480}, {800, 600}, {1920, 1080}}},
        {{Range(V4L2_FRMSIZE_TYPE_STEPWISE, 0, 0, 0, 0, 0, 0), Range(99, 1, 2, 1, 1, 2, 1)}, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(SizesFromFrameSizeRecords(cases[i].records), cases[i].sizes) << "case " << i;
    EXPECT_TRUE(ListV4l2FrameSizes("/nonexistent/video0").empty());
}

TEST(CameraSources, DemoCameraGivesTheStoredSize)
{
    testenv::FreshHome();
    theSettings.Load();
    DemoCameras two("2");
    const int first = CCameraDS().CountDevices() - 2;  // after any real camera
    ASSERT_TRUE(CameraSize::Store(first + 1, "320x240"));
    struct Case {
        int index;
        cv::Size size;
    } cases[] = {{first, {640, 480}}, {first + 1, {320, 240}}};
    for (const Case& c : cases) {
        cv::VideoCapture cap;
        ASSERT_TRUE(OpenCameraCapture(cap, c.index)) << c.index;
        cv::Mat frame;
        for (int i = 0; i < 20 && frame.empty(); ++i)
            cap.read(frame);
        EXPECT_EQ(frame.size(), c.size) << c.index;
    }
    // Sizes a test pattern should not be made in give the usual one.
    CameraSource demo;
    ASSERT_TRUE(CCameraDS().GetDeviceSource(first, demo));
    for (cv::Size asked : {cv::Size(8, 8), cv::Size(100000, 480), cv::Size(-5, 480)}) {
        cv::VideoCapture cap;
        ASSERT_TRUE(OpenCameraCapture(cap, demo, asked));
        cv::Mat frame;
        for (int i = 0; i < 20 && frame.empty(); ++i)
            cap.read(frame);
        EXPECT_EQ(frame.size(), cv::Size(640, 480));
    }
}

TEST(CameraSize, StrictSizeTextTable)
{
    struct Case {
        const char* text;
        bool ok;
        cv::Size size;
    } cases[] = {
        {"640x480", true, {640, 480}},    {" 1280 x 720 ", true, {1280, 720}}, {"1920X1080", true, {1920, 1080}},
        {"16x16", true, {16, 16}},        {"8192x8192", true, {8192, 8192}},   {"15x480", false, {}},
        {"640x8193", false, {}},          {"640x", false, {}},                 {"x480", false, {}},
        {"640*480", false, {}},           {"-640x480", false, {}},             {"640x480x3", false, {}},
        {"", false, {}},                  {"abc", false, {}},                  {"６４０x480", false, {}},
        {"99999999999x480", false, {}},
    };
    for (const Case& c : cases) {
        cv::Size s(-1, -1);
        EXPECT_EQ(CameraSize::ParseStrict(c.text, s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s, c.size) << c.text;
            EXPECT_EQ(CameraSize::Text(s), std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        }
    }
}
