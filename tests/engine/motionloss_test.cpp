// Recording around motion through a camera's loss, with real cameras on loopback that the test
// takes away and brings back: an MJPEG camera whose scene the test draws (encoded with the time
// label, or copied as it streams) and the RTSP test server (H.264 copied, its ball always moving).
// The event open at the loss ends with the last picture before it; the file holds everything that
// came before the loss; the time after the event is not cut short by a short loss; after the
// return a moving scene gives a new event and a new file; and every event, as reported and as
// stored, names a file that exists and holds its time.
#include "EngineTestHost.h"
#include "devices/CameraDS.h"
#include "engine/CameraChannel.h"
#include "engine/MotionRecorderSink.h"
#include "media/AviScan.h"
#include "media/EventStore.h"
#include "media/RecordingIndex.h"
#include "settings/NetCameraList.h"
#include "settings/SettingsStore.h"
#include "support/MjpegServer.h"
#include "support/NoisyScene.h"
#include "support/RtspServerProcess.h"
#include "support/TestEnv.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

using testnet::MjpegServer;
using testnet::RtspServerProcess;
using testscene::Scene;
using testscene::WallMs;

namespace {

constexpr int kFps = 12;
constexpr int64_t kAfterMs = MotionRecorderSink::kAfterMs;

struct Span {
    std::string name;    // below the record folder: "YYYY-MM-DD/HH：MM：SS #N.ext"
    int64_t firstMs = 0;
    int64_t endMs = 0;   // the first picture's moment plus the playing time
};

struct LossRun {
    std::string folder;
    int64_t began = 0, lostAt = 0, backAt = 0;  // wall ms: ready, the loss, the camera's return
    std::vector<Span> files;
    std::vector<EventRecord> stored;     // motion events in the database
    std::vector<EngineEvent> reported;   // as the beginnings were reported (the stderr line's words)
};

// The playing time of a file in ms; ffprobe decodes all of it without a complaint.
int64_t PlayedMs(const RecordingFile& f)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_read_frames", "-of", "default=nw=1:nk=1", QString::fromStdString(f.path)});
    EXPECT_TRUE(p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()).trimmed().toStdString(), "") << f.name;
    EXPECT_GT(QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt(), 0) << f.name;
    if (f.path.ends_with(".mkv"))
        return RecordingLengthMs(f.path).value_or(0);
    AviInfo info;
    EXPECT_TRUE(ReadAviInfo(f.path, info)) << f.name;
    return int64_t(info.Seconds() * 1000);
}

// A camera the test can take away (the connection ends, the port does not answer) and bring back.
struct LossCamera {
    std::string url;
    std::function<void()> lose, restore;
};

// Records camera around motion only; `away` seconds after the camera was ready it is lost for
// `lossSeconds`, and the run goes on for `after` seconds after its return. Moves are set on scene
// when there is one (seconds after ready, from, to).
LossRun RecordThroughLoss(LossCamera& camera, bool label, Scene* scene, std::vector<std::pair<double, double>> moves,
                          double away, double lossSeconds, double after)
{
    LossRun run;
    testenv::FreshHome();
    theSettings.Load();
    run.folder = testenv::MakeTempDir("motionloss") + "/";
    theSettings.SetSavePath(run.folder);
    theSettings.savepath = run.folder;
    theSettings.fps = kFps;
    theSettings.ssdevdlg = 0;
    theSettings.rinterval = 0;
    theSettings.face = 0;
    theSettings.tmlabel = label ? 1 : 0;
    theSettings.SetInt("main", "tmlabel", label ? 1 : 0);
    theSettings.SetInt("detect", "motion", 1);
    theSettings.SetInt("detect", "motiononly", 1);
    EXPECT_TRUE(NetCameraList::Save(theSettings, {{"门口", camera.url, "", !label}}));
    const int index = CCameraDS().CountDevices() - 1;
    EngineTestHost host;
    host.StartMonitoring({DeviceEntry{index, 640, 480, "门口"}});
    EXPECT_TRUE(testenv::WaitFor([] {
        return !g_channels.empty() && g_channels[0]->recordState.load() == CameraChannel::Recording &&
               g_channels[0]->pictures.load() > 20;
    }, 30000));
    run.began = WallMs();
    if (scene)
        for (const auto& [from, to] : moves)
            scene->MoveBetween(run.began + int64_t(from * 1000), run.began + int64_t(to * 1000));
    testenv::Pump(int(away * 1000));
    run.lostAt = WallMs();
    camera.lose();
    testenv::Pump(int(lossSeconds * 1000));
    camera.restore();
    // Back when the camera's pictures come again.
    const int64_t pictures = g_channels[0]->pictures.load();
    EXPECT_TRUE(testenv::WaitFor([&] { return g_channels[0]->pictures.load() > pictures; }, 30000));
    run.backAt = WallMs();
    testenv::Pump(int(after * 1000));
    EXPECT_TRUE(host.StopAndWait());
    for (const EngineEvent& e : host.Events())
        if (!e.ended && e.kind == EngineEvent::Motion)
            run.reported.push_back(e);
    for (const RecordingDay& day : ListRecordingDays(run.folder))
        for (const RecordingFile& f : ListRecordingDay(run.folder, day).recordings) {
            Span s;
            s.name = f.path.substr(run.folder.size());
            s.firstMs = f.firstFrameMs;
            s.endMs = f.firstFrameMs + PlayedMs(f);
            run.files.push_back(s);
        }
    if (auto store = EventStore::Open(run.folder))
        for (const EventRecord& e : store->Between(0, INT64_MAX))
            if (e.kind == EventKind::Motion)
                run.stored.push_back(e);
    std::printf("ready %lld, lost at +%lld ms, back at +%lld ms\n", static_cast<long long>(run.began),
                static_cast<long long>(run.lostAt - run.began), static_cast<long long>(run.backAt - run.began));
    for (const Span& s : run.files)
        std::printf("  file %s: +%lld .. +%lld ms\n", s.name.c_str(), static_cast<long long>(s.firstMs - run.began),
                    static_cast<long long>(s.endMs - run.began));
    for (const EventRecord& e : run.stored)
        std::printf("  event +%lld .. +%lld ms in %s at %lld ms\n", static_cast<long long>(e.startMs - run.began),
                    static_cast<long long>(e.endMs - run.began), e.recording.c_str(),
                    static_cast<long long>(e.offsetMs));
    return run;
}

const Span* FileNamed(const LossRun& run, const std::string& name)
{
    for (const Span& s : run.files)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Every event names a file of the run that holds its start (its offset is its place there), and
// one that is over also its end; the beginnings reported named a file that exists or none.
void ExpectEveryEventInItsFile(const LossRun& run)
{
    ASSERT_FALSE(run.stored.empty());
    for (const EventRecord& e : run.stored) {
        SCOPED_TRACE("event at +" + std::to_string(e.startMs - run.began) + " ms");
        const Span* f = FileNamed(run, e.recording);
        ASSERT_NE(f, nullptr) << "names " << e.recording;
        EXPECT_LE(f->firstMs, e.startMs + 300);
        EXPECT_NEAR(double(e.offsetMs), double(std::max<int64_t>(0, e.startMs - f->firstMs)), 5.0);
        ASSERT_GT(e.endMs, 0);
        EXPECT_GE(f->endMs, e.endMs - 300);
    }
    for (const EngineEvent& e : run.reported) {
        if (!e.recording.empty()) {
            EXPECT_NE(FileNamed(run, e.recording), nullptr) << "reported in " << e.recording;
        }
    }
}

// The event open at the loss ended with the camera's last picture, and its file holds everything
// up to the loss.
const EventRecord& ExpectEndedAtTheLoss(const LossRun& run)
{
    const EventRecord& e = run.stored.front();
    EXPECT_LT(e.startMs, run.lostAt);
    EXPECT_NEAR(double(e.endMs), double(run.lostAt), 1500.0) << "ended at +" << e.endMs - run.began;
    const Span* f = FileNamed(run, e.recording);
    EXPECT_NE(f, nullptr);
    if (f) {
        EXPECT_NEAR(double(f->endMs), double(run.lostAt), 1500.0) << "the file ends at +" << f->endMs - run.began;
    }
    return e;
}

// A file begins at the camera's return and covers at least up to untilMs.
void ExpectFileFromTheReturn(const LossRun& run, int64_t untilMs)
{
    const Span* back = nullptr;
    for (const Span& s : run.files)
        if (s.firstMs >= run.lostAt && (!back || s.firstMs < back->firstMs))
            back = &s;
    ASSERT_NE(back, nullptr) << "no file after the return";
    EXPECT_LE(back->firstMs, run.backAt + 1500) << "begins at +" << back->firstMs - run.began;
    EXPECT_GE(back->endMs, untilMs - 700) << "ends at +" << back->endMs - run.began;
}

struct SceneCase {
    const char* name;
    bool label;          // encoded with the time label, else copied as it streams
    double lossSeconds;
    double moveAfter;    // seconds the scene still moves after the return (0: it stops at the loss)
};

}  // namespace

TEST(MotionLoss, MjpegCameraLostDuringAnEvent)
{
    const SceneCase cases[] = {
        {"encoded, 1 s loss, still afterwards", true, 1, 0},
        {"copied, 1 s loss, still afterwards", false, 1, 0},
        {"encoded, 20 s loss, moving afterwards", true, 20, 6},
        {"copied, 20 s loss, moving afterwards", false, 20, 6},
    };
    testenv::DemoCameras none(nullptr);
    for (const SceneCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::printf("%s\n", c.name);
        Scene scene;
        MjpegServer mjpeg(10, 640, 480);
        mjpeg.SetScene([&scene](cv::Mat& img, int n) { scene.Draw(img, n); });
        ASSERT_TRUE(mjpeg.Start());
        LossCamera camera{mjpeg.Url(), [&] { mjpeg.Stop(); }, [&] { EXPECT_TRUE(mjpeg.Start()); }};
        constexpr double kAway = 12;
        // The movement begins at 6 s and goes on up to the loss, or on after the return too. The
        // run ends well after the time around the last movement.
        std::vector<std::pair<double, double>> moves{{6, kAway + 0.5}};
        // The run ends well after the time around the last movement (which lasts up to 3 s more
        // than asked after the return, as the return comes up to a few seconds late).
        if (c.moveAfter > 0)
            moves.emplace_back(kAway + c.lossSeconds, kAway + c.lossSeconds + 3 + c.moveAfter);
        const double tail = c.moveAfter + 3 + kAfterMs / 1000.0 + 5;
        const LossRun run = RecordThroughLoss(camera, c.label, &scene, moves, kAway, c.lossSeconds, tail);
        ASSERT_FALSE(run.stored.empty());
        const EventRecord& first = ExpectEndedAtTheLoss(run);
        ExpectEveryEventInItsFile(run);
        if (c.moveAfter > 0) {
            // The movement after the return is an event of its own, in a file from the return on
            // that keeps the whole time after it.
            ASSERT_EQ(run.stored.size(), 2u);
            const EventRecord& second = run.stored[1];
            EXPECT_GE(second.startMs, run.lostAt);
            EXPECT_LE(second.startMs, run.backAt + 3000);
            EXPECT_NE(second.recording, first.recording);
            ExpectFileFromTheReturn(run, second.endMs + kAfterMs);
        } else {
            // Nothing moves after the return: no new event, and the time after the first one goes
            // on in a file from the return up to its end.
            EXPECT_EQ(run.stored.size(), 1u);
            ExpectFileFromTheReturn(run, first.endMs + kAfterMs);
        }
    }
}

TEST(MotionLoss, RtspCameraLostAndBackWhileItsBallMoves)
{
    testenv::DemoCameras none(nullptr);
    const std::vector<std::string> args{"--size", "640x360", "--fps", "15"};
    auto server = std::make_unique<RtspServerProcess>(args);
    ASSERT_GT(server->Port(), 0);
    const int port = server->Port();
    LossCamera camera{server->Url(), [&] { server.reset(); },
                      [&] {
                          server = std::make_unique<RtspServerProcess>(args, port);
                          EXPECT_EQ(server->Port(), port);
                      }};
    // The ball moves all the time: an event from the start, ended by the loss; a new one and a new
    // file after the return.
    const LossRun run = RecordThroughLoss(camera, false, nullptr, {}, 12, 20, 8);
    ASSERT_GE(run.stored.size(), 2u);
    ExpectEndedAtTheLoss(run);
    ExpectEveryEventInItsFile(run);
    const EventRecord& back = run.stored.back();
    EXPECT_GE(back.startMs, run.lostAt);
    EXPECT_LE(back.startMs, run.backAt + 3000);
    EXPECT_NE(back.recording, run.stored.front().recording);
}

TEST(MotionLoss, RtspCameraStallingForASecondKeepsItsFile)
{
    // A second without pictures on the same connection is no loss: the event and its file go on.
    testenv::DemoCameras none(nullptr);
    RtspServerProcess server({"--size", "640x360", "--fps", "15", "--stall-at", "14", "--stall-for", "1"});
    ASSERT_GT(server.Port(), 0);
    LossCamera camera{server.Url(), [] {}, [] {}};
    const LossRun run = RecordThroughLoss(camera, false, nullptr, {}, 20, 0, 0);
    ASSERT_EQ(run.stored.size(), 1u);
    ExpectEveryEventInItsFile(run);
    ASSERT_EQ(run.files.size(), 1u);
    // The file holds the whole run from before the event's start up to the stop.
    EXPECT_NEAR(double(run.files[0].endMs), double(run.backAt), 1500.0);
}
