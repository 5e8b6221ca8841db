/*
 * Tests CCameraDS, which lists V4L2 capture nodes in a device folder and appends demo cameras
 * after them. A NodeProbe stands in for the device query, so fake folders of plain files can be
 * answered from a table. Without a probe, entries that are not capture devices must be skipped.
 * The tests cover copying names into a bounded buffer as whole UTF-8 characters, which nodes count
 * as capture, numeric order, and the demo count set through DemoCameras, with nullptr meaning
 * unset. They also cover the GStreamer pipelines and OpenCameraCapture.
 */
#include "devices/CameraDS.h"
#include "support/TestEnv.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <map>
#include <opencv2/core.hpp>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testenv::DemoCameras;

// Touch makes a one-byte regular file, enough for the folder scan to see a node name that a probe
// then answers for.
void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

// kCaptureNode holds the bits a streaming video capture node reports.
constexpr uint32_t kCaptureNode = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
// Under V4L2, this bit in capabilities means deviceCaps holds the node's own bits.
constexpr uint32_t kDeviceCaps = V4L2_CAP_DEVICE_CAPS;

// A probe that answers from a table keyed by the node's file name.
CCameraDS::NodeProbe TableProbe(std::map<std::string, CCameraDS::NodeInfo> table)
{
    return [table](const std::string& path, CCameraDS::NodeInfo& info) {
        auto it = table.find(fs::path(path).filename().string());
        // A node missing from the table makes the probe fail, as a failed device query would.
        if (it == table.end())
            return false;
        info = it->second;
        return true;
    };
}

CCameraDS::NodeInfo Node(uint32_t capabilities, uint32_t deviceCaps, const std::string& card)
{
    CCameraDS::NodeInfo n;
    n.capabilities = capabilities;
    n.deviceCaps = deviceCaps;
    n.card = card;
    return n;
}

std::string NameOf(const CCameraDS& ds, int index)
{
    char buf[CCameraDS::kNameBufferSize];
    // The "untouched" preset makes a call that writes nothing visible in the result, e.g. for an
    // out-of-range index.
    std::strcpy(buf, "untouched");
    ds.GetDeviceName(index, buf, sizeof buf);
    return buf;
}

}  // namespace

// The buffer length includes the terminating NUL, and only whole characters are copied. Length 9
// holds two 3-byte characters, because the third would leave no room for the NUL. 300 'a' in 260
// give 259, and 100 three-byte characters give 86 of them, 258 bytes. Invalid bytes, overlong
// forms, surrogates, cut-off sequences, values past U+10FFFF and an embedded NUL all end the name
// there.
TEST(CCameraDS, CopyNameUtf8CutsAtCharacterBoundaryAndBadBytes)
{
    const std::string longAscii(300, 'a');
    std::string longChinese;
    for (int i = 0; i < 100; ++i)
        longChinese += "摄";  // 3 bytes each
    struct Case {
        std::string name;
        int bufLen;
        std::string expected;
    } cases[] = {
        {"HD Webcam C270", 260, "HD Webcam C270"},
        {"", 260, ""},
        {"摄像头", 260, "摄像头"},
        {"摄像头", 10, "摄像头"},         // 9 bytes + terminator fit exactly
        {"摄像头", 9, "摄像"},            // the third character would leave no room for the NUL
        {"摄像头", 5, "摄"},
        {"摄像头", 3, ""},
        {"abc", 1, ""},
        {longAscii, 260, std::string(259, 'a')},
        {longChinese, 260, longChinese.substr(0, 258)},
        {"Cam\xff" "era", 260, "Cam"},           // not UTF-8: the name ends before it
        {"Cam\xc0\xaf" "era", 260, "Cam"},       // overlong form of '/'
        {"Cam\xed\xa0\x80" "era", 260, "Cam"},   // surrogate half
        {"Cam\xe6\x91", 260, "Cam"},             // sequence cut off at the end
        {"Cam\xf4\x90\x80\x80", 260, "Cam"},     // beyond U+10FFFF
        {std::string("Cam\0era", 7), 260, "Cam"},
        {"Kamera \xc3\xa4\xf0\x9f\x93\xb7", 260, "Kamera \xc3\xa4\xf0\x9f\x93\xb7"},
    };
    for (const auto& c : cases) {
        // Eight guard bytes past bufLen catch any write beyond the stated length.
        std::vector<char> buf(c.bufLen + 8, '#');
        int n = CCameraDS::CopyNameUtf8(c.name, buf.data(), c.bufLen);
        EXPECT_EQ(std::string(buf.data()), c.expected) << "bufLen " << c.bufLen << " name " << c.name;
        // The return value is the number of text bytes written, without the terminator.
        EXPECT_EQ(n, static_cast<int>(c.expected.size()));
        for (size_t i = c.bufLen; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], '#') << "wrote past the buffer for " << c.name;
    }
    // A zero length or a null buffer returns -1 and writes nothing.
    char one = '#';
    EXPECT_EQ(CCameraDS::CopyNameUtf8("abc", &one, 0), -1);
    EXPECT_EQ(one, '#');
    EXPECT_EQ(CCameraDS::CopyNameUtf8("abc", nullptr, 260), -1);
}

// When capabilities carries V4L2_CAP_DEVICE_CAPS, only deviceCaps decides, and otherwise
// capabilities does. Either way the node must offer video capture and no memory-to-memory.
TEST(CCameraDS, IsCaptureNodeKeepsOnlyVideoCapture)
{
    struct Case {
        uint32_t caps, deviceCaps;
        bool expected;
    } cases[] = {
        {kDeviceCaps | kCaptureNode | V4L2_CAP_META_CAPTURE, kCaptureNode, true},
        {kDeviceCaps | kCaptureNode | V4L2_CAP_META_CAPTURE, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, false},
        {kDeviceCaps | V4L2_CAP_VIDEO_OUTPUT, V4L2_CAP_VIDEO_OUTPUT, false},
        {kDeviceCaps | V4L2_CAP_VIDEO_M2M, V4L2_CAP_VIDEO_M2M, false},
        {kDeviceCaps | V4L2_CAP_VIDEO_M2M_MPLANE, V4L2_CAP_VIDEO_M2M_MPLANE | V4L2_CAP_STREAMING, false},
        {kDeviceCaps | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_M2M, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_M2M, false},
        {kCaptureNode, 0, true},             // old driver without per-node caps
        {V4L2_CAP_RADIO | V4L2_CAP_TUNER, 0, false},
        {kDeviceCaps | kCaptureNode, 0, false},  // per-node caps say: nothing here
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCameraDS::IsCaptureNode(Node(c.caps, c.deviceCaps, "x")), c.expected)
            << std::hex << c.caps << " " << c.deviceCaps;
}

// With no probe, every entry is queried for real. A regular file, a folder, a dangling link, a
// FIFO and /dev/null must all be skipped, and names that are not "video" plus digits are ignored.
TEST(CCameraDS, FakeFolderWithoutDevicesIsSkippedWithoutCrash)
{
    DemoCameras none(nullptr);
    fs::path dir = testenv::MakeTempDir("dev");
    Touch(dir / "video0");                        // regular file
    fs::create_directory(dir / "video1");         // folder
    fs::create_symlink(dir / "missing", dir / "video2");  // dangling link
    // Opening a FIFO for reading blocks until a writer appears unless non-blocking is asked for,
    // so a scan that opened it plainly would hang this test.
    ASSERT_EQ(mkfifo((dir / "video3").c_str(), 0600), 0);  // would block a plain open
    fs::create_symlink("/dev/null", dir / "video4");  // a character device that is no V4L2 node
    Touch(dir / "videoX");
    Touch(dir / "video");
    Touch(dir / "notvideo0");

    CCameraDS ds(dir.string());
    EXPECT_EQ(ds.CountDevices(), 0);
    char buf[CCameraDS::kNameBufferSize] = "previous";
    // Index 0 is out of range here. This folder returns 1, the missing folder below returns 0, and
    // the buffer stays as it was both times.
    EXPECT_EQ(ds.GetDeviceName(0, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "previous");
    CameraSource src;
    EXPECT_FALSE(ds.GetDeviceSource(0, src));
    // A failed GetDeviceSource leaves the source at kind None.
    EXPECT_EQ(src.kind, CameraSource::None);
}

TEST(CCameraDS, MissingFolderCountsNothingAndWritesNothing)
{
    DemoCameras none(nullptr);
    CCameraDS ds(testenv::MakeTempDir("dev") + "/absent");
    EXPECT_EQ(ds.CountDevices(), 0);
    char buf[CCameraDS::kNameBufferSize] = "previous";
    EXPECT_EQ(ds.GetDeviceName(0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "previous");
}

// Only capture nodes count, and they are ordered by the number after "video", not by text. video1
// (metadata), video10 (output) and video11 (codec) are dropped, and videoX1 is no node name.
TEST(CCameraDS, ListsCaptureNodesInNumericOrderWithTheirCards)
{
    DemoCameras none(nullptr);
    fs::path dir = testenv::MakeTempDir("dev");
    for (const char* n : {"video0", "video1", "video2", "video9", "video10", "video11", "video12", "videoX1"})
        Touch(dir / n);
    auto probe = TableProbe({
        {"video0", Node(kDeviceCaps | kCaptureNode | V4L2_CAP_META_CAPTURE, kCaptureNode, "USB Camera")},
        {"video1", Node(kDeviceCaps | kCaptureNode | V4L2_CAP_META_CAPTURE, V4L2_CAP_META_CAPTURE, "USB Camera")},
        {"video2", Node(kDeviceCaps | kCaptureNode, kCaptureNode, "Integrated 摄像头")},
        {"video9", Node(kCaptureNode, 0, "Old Grabber")},
        {"video10", Node(kDeviceCaps | V4L2_CAP_VIDEO_OUTPUT, V4L2_CAP_VIDEO_OUTPUT, "Loopback out")},
        {"video11", Node(kDeviceCaps | V4L2_CAP_VIDEO_M2M, V4L2_CAP_VIDEO_M2M, "Codec")},
        {"video12", Node(kDeviceCaps | kCaptureNode, kCaptureNode, "Bad \xff name")},
        {"videoX1", Node(kDeviceCaps | kCaptureNode, kCaptureNode, "not a node name")},
    });
    CCameraDS ds(dir.string(), probe);
    ASSERT_EQ(ds.CountDevices(), 4);
    EXPECT_EQ(NameOf(ds, 0), "USB Camera");
    EXPECT_EQ(NameOf(ds, 1), "Integrated 摄像头");
    EXPECT_EQ(NameOf(ds, 2), "Old Grabber");  // video9 comes before video10 and video12
    // The card with an invalid byte is cut just before it, as CopyNameUtf8 does, keeping the
    // trailing space.
    EXPECT_EQ(NameOf(ds, 3), "Bad ");
    EXPECT_EQ(NameOf(ds, 4), "untouched");   // index == count
    EXPECT_EQ(NameOf(ds, -1), "untouched");

    // Each source keeps the node's full path and asks OpenCV for the V4L2 backend.
    const char* paths[] = {"video0", "video2", "video9", "video12"};
    for (int i = 0; i < 4; ++i) {
        CameraSource src;
        ASSERT_TRUE(ds.GetDeviceSource(i, src));
        EXPECT_EQ(src.kind, CameraSource::V4l2Node);
        EXPECT_EQ(src.target, (dir / paths[i]).string());
        EXPECT_EQ(src.apiPreference, cv::CAP_V4L2);
    }
}

// Only plain decimal digits from 0 to 36 are accepted, and a leading zero as in "04" still reads
// 4. Signs, spaces, trailing text, an empty or unset value and larger numbers give 0.
TEST(CCameraDS, DemoCameraCountAcceptsOnlyZeroToThirtySix)
{
    struct Case {
        const char* value;
        int expected;
    } cases[] = {
        {nullptr, 0}, {"", 0},    {"0", 0},   {"1", 1},   {"4", 4},   {"16", 16}, {"36", 36}, {"37", 0},
        {"-1", 0},    {"abc", 0}, {"4x", 0},  {" 4", 0},  {"4 ", 0},  {"+4", 0},  {"999", 0},
        {"04", 4},
    };
    for (const auto& c : cases) {
        DemoCameras env(c.value);
        EXPECT_EQ(CCameraDS::DemoCameraCount(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

// Demo cameras follow the real ones. With one real node and four demos, indexes 1 to 4 are demos,
// each opened through GStreamer with pipeline i - 1.
TEST(CCameraDS, DemoCamerasFollowTheRealOnes)
{
    DemoCameras four("4");
    fs::path dir = testenv::MakeTempDir("dev");
    Touch(dir / "video0");
    CCameraDS ds(dir.string(), TableProbe({{"video0", Node(kCaptureNode, 0, "Real Cam")}}));
    ASSERT_EQ(ds.CountDevices(), 5);
    EXPECT_EQ(NameOf(ds, 0), "Real Cam");
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(NameOf(ds, i), "演示摄像头");
        CameraSource src;
        ASSERT_TRUE(ds.GetDeviceSource(i, src));
        EXPECT_EQ(src.kind, CameraSource::Demo);
        EXPECT_EQ(src.apiPreference, cv::CAP_GSTREAMER);
        EXPECT_EQ(src.target, CCameraDS::DemoCameraPipeline(i - 1));
    }
    EXPECT_EQ(NameOf(ds, 5), "untouched");
}

// Each of the kMaxDemoCameras pipelines starts with a live test source and feeds 640x480 BGR at 25
// frames per second into an appsink. No two are equal, so the set must hold every one.
TEST(CCameraDS, DemoPipelinesAreLiveDistinctAndBgr640x480At25)
{
    std::set<std::string> seen;
    for (int n = 0; n < CCameraDS::kMaxDemoCameras; ++n) {
        std::string p = CCameraDS::DemoCameraPipeline(n);
        EXPECT_EQ(p.rfind("videotestsrc is-live=true ", 0), 0u) << p;
        EXPECT_NE(p.find("width=640,height=480,framerate=25/1"), std::string::npos) << p;
        EXPECT_NE(p.find("format=BGR"), std::string::npos) << p;
        EXPECT_NE(p.find("appsink"), std::string::npos) << p;
        seen.insert(p);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(CCameraDS::kMaxDemoCameras));
}

// Every demo camera opens through the engine's open path, delivers 640x480 colour frames, moves,
// and looks different from the others.
TEST(CCameraDS, EveryDemoCameraOpensMovesAndDiffers)
{
    DemoCameras all(std::to_string(CCameraDS::kMaxDemoCameras).c_str());
    // Without a probe the count includes any real cameras on the machine, so the demos start at
    // the count minus kMaxDemoCameras.
    int first = CCameraDS().CountDevices() - CCameraDS::kMaxDemoCameras;  // after any real camera
    ASSERT_GE(first, 0);
    std::vector<cv::Mat> firstFrames;
    for (int n = 0; n < CCameraDS::kMaxDemoCameras; ++n) {
        cv::VideoCapture cap;
        ASSERT_TRUE(OpenCameraCapture(cap, first + n)) << "demo camera " << n;
        cv::Mat a, b;
        ASSERT_TRUE(cap.read(a)) << n;
        ASSERT_EQ(a.cols, 640) << n;
        ASSERT_EQ(a.rows, 480) << n;
        ASSERT_EQ(a.type(), CV_8UC3) << n;
        // The kept frame is cloned so that later reads cannot overwrite it before the comparisons.
        a = a.clone();
        bool moved = false;
        // 50 frames at 25 per second make the two seconds; the L1 norm turns nonzero once any
        // pixel value changes.
        for (int k = 0; k < 50 && !moved; ++k) {  // up to two seconds of frames
            ASSERT_TRUE(cap.read(b)) << n;
            moved = cv::norm(a, b, cv::NORM_L1) > 0;
        }
        EXPECT_TRUE(moved) << "demo camera " << n << " shows a still picture";
        firstFrames.push_back(a);
        cap.release();
    }
    for (size_t i = 0; i < firstFrames.size(); ++i)
        for (size_t j = i + 1; j < firstFrames.size(); ++j) {
            // Dividing the L1 norm by 640 * 480 * 3 gives the mean absolute difference per channel
            // value, which must exceed 2 for every pair.
            double meanDiff = cv::norm(firstFrames[i], firstFrames[j], cv::NORM_L1) / (640.0 * 480 * 3);
            EXPECT_GT(meanDiff, 2.0) << "demo cameras " << i << " and " << j << " look alike";
        }
}

// Indexes -1, count and past it must all fail to open and leave the capture closed. So must a
// default source of kind None and a V4L2 source whose node does not exist.
TEST(CCameraDS, OpenCameraCaptureRefusesWhatTheEnumerationDoesNotHave)
{
    DemoCameras none(nullptr);
    int count = CCameraDS().CountDevices();
    for (int index : {-1, count, count + 5}) {
        cv::VideoCapture cap;
        EXPECT_FALSE(OpenCameraCapture(cap, index)) << index;
        EXPECT_FALSE(cap.isOpened());
    }
    CameraSource none2;
    cv::VideoCapture cap;
    EXPECT_FALSE(OpenCameraCapture(cap, none2));
    CameraSource gone;
    gone.kind = CameraSource::V4l2Node;
    gone.target = testenv::MakeTempDir("dev") + "/video0";
    gone.apiPreference = cv::CAP_V4L2;
    EXPECT_FALSE(OpenCameraCapture(cap, gone));
}
