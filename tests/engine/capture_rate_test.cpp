// The engine asks every camera for the recording's frame rate, so that no picture is captured
// that would be neither recorded nor shown.
#include "EngineTestHost.h"
#include "engine/ChannelSource.h"

#include <gtest/gtest.h>

TEST(CaptureRate, EveryCameraIsAskedForTheRecordingRate)
{
    const struct { int fps; } cases[] = {{8}, {25}};
    for (const auto& c : cases) {
        testenv::FreshHome();
        setenv("WARDEX_DEMO_CAMERAS", "2", 1);
        theSettings.Load();
        theSettings.savepath = testenv::MakeTempDir("rec") + "/";
        theSettings.fps = c.fps;
        theSettings.ssdevdlg = 0;
        EngineTestHost host;
        DeviceList list{DeviceEntry{0, 640, 480, "a"}, DeviceEntry{1, 640, 480, "b"}};
        host.StartMonitoring(list);
        ASSERT_TRUE(host.WaitRecording()) << c.fps;
        for (CameraChannel* ch : g_channels) {
            ASSERT_NE(ch->feed, nullptr);
            EXPECT_DOUBLE_EQ(ch->feed->SourceFps(), c.fps);
            EXPECT_LE(ch->feed->Handed(), ch->feed->Grabbed());
        }
        EXPECT_TRUE(host.StopAndWait());
    }
}
