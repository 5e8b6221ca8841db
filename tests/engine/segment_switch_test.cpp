// Segment boundaries: each channel goes on in a new file without closing its camera, and the two
// files of a camera cover the run without a gap.
#include "EngineTestHost.h"
#include "engine/CameraChannel.h"
#include "engine/ChannelSource.h"
#include "engine/EngineState.h"
#include "engine/SegmentSwitch.h"
#include "platform/Tick.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

constexpr int kFps = 8;

void Prepare(int demoCameras, const std::string& folder)
{
    testenv::FreshHome();
    setenv("WARDEX_DEMO_CAMERAS", std::to_string(demoCameras).c_str(), 1);
    theSettings.Load();
    theSettings.SetSavePath(folder);
    theSettings.savepath = folder;
    theSettings.fps = kFps;
    theSettings.ssdevdlg = 0;
    theSettings.rinterval = 1;
}

DeviceList Devices(int n)
{
    DeviceList list;
    for (int i = 0; i < n; ++i)
        list.push_back(DeviceEntry{i, 640, 480, "camera " + std::to_string(i)});
    return list;
}

// The recordings below folder per camera ("#1", "#2", ...), in the order of their names.
std::map<std::string, std::vector<std::string>> FilesPerCamera(const std::string& folder)
{
    std::map<std::string, std::vector<std::string>> out;
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().extension() == ".avi") {
            const std::string name = e.path().filename().string();
            out[name.substr(name.find('#'))].push_back(e.path().string());
        }
    for (auto& [camera, files] : out)
        std::sort(files.begin(), files.end());
    return out;
}

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TEST(SegmentSwitch, BoundaryChangesFilesWithoutClosingTheCameras)
{
    const std::string folder = testenv::MakeTempDir("seg") + "/";
    Prepare(2, folder);
    uint32_t fakeNow = 1000;
    SetTickSource([&] { return fakeNow; });
    EngineTestHost host;
    host.StartMonitoring(Devices(2));
    ASSERT_TRUE(host.WaitRecording());
    const std::vector<CameraChannel*> channels = g_channels;
    std::vector<int64_t> firstFrame;
    std::vector<const ChannelSource*> feeds;
    for (CameraChannel* ch : channels) {
        firstFrame.push_back(ch->firstFrameMs.load());
        feeds.push_back(ch->feed.get());
    }
    const CEngineThread* launcher = host.m_pLauncher.get();
    testenv::Pump(2500);

    fakeNow += 3600001u;  // the hour has passed
    host.OnEngineTimer(1);
    EXPECT_EQ(g_monitorState.load(), Running) << "the run was stopped for the boundary";
    ASSERT_TRUE(testenv::WaitFor([&] {
        for (auto& [camera, files] : FilesPerCamera(folder))
            if (files.size() != 2)
                return false;
        return FilesPerCamera(folder).size() == 2;
    }));
    EXPECT_FALSE(host.SegmentPassed());
    testenv::Pump(2500);
    // The same run, channels and cameras: nothing was closed or opened again.
    EXPECT_EQ(host.finalReports, 0);
    EXPECT_EQ(g_channels, channels);
    EXPECT_EQ(host.m_pLauncher.get(), launcher);
    for (size_t i = 0; i < channels.size(); ++i) {
        CameraChannel* ch = channels[i];
        if (ch->feed) {
            // The camera is read by its channel's reader: the same one, never reopened.
            EXPECT_EQ(ch->feed.get(), feeds[i]);
            EXPECT_EQ(ch->feed->Reopens(), 0);
            EXPECT_FALSE(ch->feed->SignalLost());
        } else {
            EXPECT_TRUE(ch->capture.isOpened());
        }
    }
    const int64_t stopMs = SteadyMs();
    ASSERT_TRUE(host.StopAndWait());
    SetTickSource(nullptr);

    const auto perCamera = FilesPerCamera(folder);
    ASSERT_EQ(perCamera.size(), 2u);
    int k = 0;
    for (auto& [camera, files] : perCamera) {
        ASSERT_EQ(files.size(), 2u) << camera;
        int total = 0;
        for (const std::string& f : files) {
            int frames = 0;
            std::string problem;
            EXPECT_TRUE(testenv::AviPlaysWhole(f, &frames, &problem)) << f << ": " << problem;
            EXPECT_GT(frames, kFps) << f;
            total += frames;
        }
        const double span = (stopMs - firstFrame[static_cast<size_t>(k++)]) / 1000.0;
        const double played = static_cast<double>(total) / kFps;
        printf("[ measure ] camera %s: covers %.3f s, two files play %.3f s, gap %.3f s\n", camera.c_str(), span,
               played, span - played);
        // One frame interval for the boundary, one for the frame the stop adds at its end.
        EXPECT_NEAR(played, span, 2.0 / kFps) << camera;
    }
}

TEST(SegmentSwitch, OtherCamerasFoundOrACameraNotRunningMeanAFullRestart)
{
    CameraChannel a, b;
    a.deviceIndex = 0;
    b.deviceIndex = 1;
    a.loops = 5;
    b.loops = 5;
    const std::vector<CameraChannel*> running{&a, &b};
    EXPECT_TRUE(SegmentCanSwitch(Devices(2), running));
    EXPECT_FALSE(SegmentCanSwitch(Devices(3), running));  // a camera was plugged in
    EXPECT_FALSE(SegmentCanSwitch(Devices(1), running));  // one was unplugged
    EXPECT_FALSE(SegmentCanSwitch(Devices(0), running));
    b.loops = 0;  // its worker never ran (the camera did not open)
    EXPECT_FALSE(SegmentCanSwitch(Devices(2), running));
}
