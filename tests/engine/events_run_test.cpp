// Events found by a monitoring run in the pictures of a network camera whose scene the test
// draws: a still textured picture with sensor noise, and a thing that moves at times the test
// chooses; a face that comes into the picture, with face finding on and off. The events reach
// the reports and the record folder's event database, pointing into the recording.
#include "EngineTestHost.h"
#include "devices/CameraDS.h"
#include "engine/CameraChannel.h"
#include "media/EventStore.h"
#include "settings/IgnoreZones.h"
#include "settings/NetCameraList.h"
#include "settings/SettingsStore.h"
#include "support/MjpegServer.h"
#include "support/NoisyScene.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <atomic>
#include <chrono>
#include <mutex>

using testnet::MjpegServer;

namespace {

using testscene::Scene;
using testscene::WallMs;

struct SceneRun {
    std::string folder;
    std::vector<EngineEvent> events;  // as reported, in order
    std::vector<EventRecord> stored;
    std::string recording;            // the camera's recording, below folder
    int64_t began = 0;                // when the moves' times count from (wall ms)
    int camera = 0;                   // the camera's number
};

// Records the scene's camera (and the demo camera before it) for the given moves, each given as
// (seconds after recording began, seconds long), then stops. The camera's ignore zones are set in
// the profile before the start, and cleared clearZonesAfter seconds into the run when that is set.
SceneRun RecordScene(Scene& scene, const std::vector<std::pair<double, double>>& moves, double seconds, bool faces,
                     const std::vector<QRectF>& zones = {}, double clearZonesAfter = -1)
{
    SceneRun run;
    MjpegServer mjpeg(10, 640, 480);
    mjpeg.SetScene([&scene](cv::Mat& img, int n) { scene.Draw(img, n); });
    EXPECT_TRUE(mjpeg.Start());
    testenv::FreshHome();
    theSettings.Load();
    run.folder = testenv::MakeTempDir("events") + "/";
    theSettings.SetSavePath(run.folder);
    theSettings.savepath = run.folder;
    theSettings.fps = 10;
    theSettings.ssdevdlg = 0;
    theSettings.rinterval = 0;
    theSettings.face = faces ? 1 : 0;
    EXPECT_TRUE(NetCameraList::Save(theSettings, {{"院子", mjpeg.Url()}}));
    const int index = CCameraDS().CountDevices() - 1;
    if (!zones.empty()) {
        EXPECT_TRUE(IgnoreZones::Store(index + 1, zones));
    }
    EngineTestHost host;
    host.StartMonitoring({DeviceEntry{index, 640, 480, "院子"}});
    EXPECT_TRUE(host.WaitRecording());
    const int64_t began = WallMs();
    for (const auto& [at, len] : moves)
        scene.MoveBetween(began + int64_t(at * 1000), began + int64_t((at + len) * 1000));
    if (clearZonesAfter >= 0) {
        testenv::Pump(int(clearZonesAfter * 1000));
        EXPECT_TRUE(IgnoreZones::Store(index + 1, {}));
        host.IgnoreZonesChanged();
        testenv::Pump(int((seconds - clearZonesAfter) * 1000));
    } else {
        testenv::Pump(int(seconds * 1000));
    }
    const std::string file = g_channels.at(0)->CurrentFileName();
    run.recording = file.substr(run.folder.size());
    EXPECT_TRUE(host.StopAndWait());
    run.events = host.Events();
    if (auto store = EventStore::Open(run.folder))
        run.stored = store->Between(0, INT64_MAX);
    run.began = began;
    run.camera = index + 1;
    return run;
}

std::vector<EventRecord> OfKind(const std::vector<EventRecord>& all, EventKind kind)
{
    std::vector<EventRecord> out;
    for (const EventRecord& e : all)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

}  // namespace

TEST(EventsRun, MovementInTheCamerasSceneGivesEventsAtItsTimes)
{
    Scene scene;
    const SceneRun run = RecordScene(scene, {{6, 3}, {16, 2}}, 24, false);
    const auto motion = OfKind(run.stored, EventKind::Motion);
    ASSERT_EQ(motion.size(), 2u) << "events stored: " << run.stored.size();
    // Found within a second of the moves' beginnings and ends.
    EXPECT_NEAR(double(motion[0].startMs - run.began), 6000, 1000);
    EXPECT_NEAR(double(motion[0].endMs - run.began), 9000, 1000);
    EXPECT_NEAR(double(motion[1].startMs - run.began), 16000, 1000);
    EXPECT_NEAR(double(motion[1].endMs - run.began), 18000, 1000);
    for (const EventRecord& e : motion) {
        EXPECT_EQ(e.camera, run.camera);
        EXPECT_EQ(e.cameraName, "院子");
        EXPECT_EQ(e.recording, run.recording);
        const auto first = RecordingFirstFrameMs(run.folder, e.recording);
        ASSERT_TRUE(first.has_value());
        EXPECT_NEAR(double(e.offsetMs), double(e.startMs - *first), 1.0);
        EXPECT_GT(e.offsetMs, 4000);
    }
    // Each began and ended in the reports, the beginning with a thumbnail that is a JPEG picture.
    ASSERT_EQ(run.events.size(), 4u);
    EXPECT_FALSE(run.events[0].ended);
    EXPECT_TRUE(run.events[1].ended);
    const cv::Mat thumb = cv::imdecode(std::vector<uchar>(run.events[0].thumbnail.begin(), run.events[0].thumbnail.end()),
                                       cv::IMREAD_COLOR);
    EXPECT_EQ(thumb.cols, 160);
}

TEST(EventsRun, FaceComingIntoThePictureGivesFaceEventsOnlyWithFaceFindingOn)
{
    const cv::Mat face = cv::imread(std::string(WARDEX_TEST_FIXTURES) + "/face_astronaut.jpg");
    ASSERT_FALSE(face.empty());
    cv::Mat small;
    cv::resize(face, small, cv::Size(200, 200), 0, 0, cv::INTER_AREA);
    for (const bool faces : {true, false}) {
        Scene scene(small);
        const SceneRun run = RecordScene(scene, {{5, 3}}, 12, faces);
        EXPECT_EQ(OfKind(run.stored, EventKind::Motion).size(), 1u) << faces;
        const auto found = OfKind(run.stored, EventKind::Face);
        if (faces) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_NEAR(double(found[0].startMs - run.began), 5000, 1500);
            EXPECT_GT(found[0].endMs, found[0].startMs);
            EXPECT_FALSE(EventStore::Open(run.folder)->Thumbnail(found[0].id).empty());
        } else {
            EXPECT_TRUE(found.empty());
        }
    }
}

TEST(EventsRun, MovementInAnIgnoreZoneGivesNoEventUntilTheZoneIsCleared)
{
    // The thing crosses the band from 150 to 240 pixels down (of 480); the zone covers it whole.
    Scene scene;
    const SceneRun run = RecordScene(scene, {{5, 3}, {15, 3}}, 22, false, {QRectF(0, 0.25, 1, 0.3)}, 11);
    const auto motion = OfKind(run.stored, EventKind::Motion);
    ASSERT_EQ(motion.size(), 1u) << "events stored: " << motion.size();
    EXPECT_NEAR(double(motion[0].startMs - run.began), 15000, 1000);  // the move after the zone went
}
