// Recording only around motion, with a camera whose scene the test draws (a still noisy room and
// a thing that moves at times the test chooses): the files cover from about 5 s before each
// movement to about 10 s after it, events close together share one file, a still scene leaves
// no file, the files play whole in ffprobe in real time, and the events point into the file and
// to the moment that holds them.
#include "EngineTestHost.h"
#include "media/MkvTags.h"
#include "media/RecordingIndex.h"
#include "devices/CameraDS.h"
#include "engine/CameraChannel.h"
#include "engine/MotionRecorderSink.h"
#include "media/AviScan.h"
#include "media/AviWriter.h"
#include "media/EventStore.h"
#include "media/RecordingIndex.h"
#include "settings/NetCameraList.h"
#include "settings/SettingsStore.h"
#include "support/MjpegServer.h"
#include "support/NoisyScene.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <cmath>
#include <opencv2/videoio.hpp>

using testnet::MjpegServer;
using testscene::Scene;
using testscene::WallMs;

namespace {

constexpr int kFps = 12;  // a key picture every 12: files begin on a whole second's picture

struct OnlyRun {
    std::string folder;
    int64_t began = 0;  // wall ms the moves count from
    std::vector<RecordingFile> files;
    std::vector<EventRecord> motion;
};

// Records the scene's camera around motion only, for the given moves (seconds after the camera
// was ready, seconds long), then stops. Without the time label the camera's stream is copied.
OnlyRun RecordAroundMotion(const std::vector<std::pair<double, double>>& moves, double seconds, bool label = true)
{
    OnlyRun run;
    Scene scene;
    MjpegServer mjpeg(10, 640, 480);
    mjpeg.SetScene([&scene](cv::Mat& img, int n) { scene.Draw(img, n); });
    EXPECT_TRUE(mjpeg.Start());
    testenv::FreshHome();
    theSettings.Load();
    run.folder = testenv::MakeTempDir("motiononly") + "/";
    theSettings.SetSavePath(run.folder);
    theSettings.savepath = run.folder;
    theSettings.fps = kFps;
    theSettings.ssdevdlg = 0;
    theSettings.rinterval = 0;
    theSettings.face = 0;
    theSettings.tmlabel = label ? 1 : 0;
    theSettings.SetInt("main", "tmlabel", label ? 1 : 0);
    theSettings.SetInt("detect", "motiononly", 1);
    EXPECT_TRUE(NetCameraList::Save(theSettings, {{"门口", mjpeg.Url()}}));
    const int index = CCameraDS().CountDevices() - 1;
    EngineTestHost host;
    host.StartMonitoring({DeviceEntry{index, 640, 480, "门口"}});
    // Ready: the camera's pictures are encoded and kept, though no file is made yet.
    EXPECT_TRUE(testenv::WaitFor([] {
        return !g_channels.empty() && g_channels[0]->recordState.load() == CameraChannel::Recording &&
               g_channels[0]->pictures.load() > 20;
    }, 30000));
    run.began = WallMs();
    for (const auto& [at, len] : moves)
        scene.MoveBetween(run.began + int64_t(at * 1000), run.began + int64_t((at + len) * 1000));
    testenv::Pump(int(seconds * 1000));
    EXPECT_TRUE(host.StopAndWait());
    for (const RecordingDay& day : ListRecordingDays(run.folder))
        for (const RecordingFile& f : ListRecordingDay(run.folder, day).recordings)
            run.files.push_back(f);
    if (auto store = EventStore::Open(run.folder))
        for (const EventRecord& e : store->Between(0, INT64_MAX))
            if (e.kind == EventKind::Motion)
                run.motion.push_back(e);
    return run;
}

// The file's playing time in ms; ffprobe decodes all of it without a complaint (and finds every
// frame the header counts, when its pictures were encoded here: a copied stream's header counts
// the empty slots of its time grid as well).
int64_t PlayedMs(const RecordingFile& f)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_read_frames", "-of", "default=nw=1:nk=1", QString::fromStdString(f.path)});
    EXPECT_TRUE(p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()).trimmed().toStdString(), "") << f.name;
    const int decoded = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt();
    EXPECT_GT(decoded, 0) << f.name;
    if (f.path.ends_with(".mkv"))  // a copied stream keeps the camera's own times
        return RecordingLengthMs(f.path).value_or(0);
    AviInfo info;
    EXPECT_TRUE(ReadAviInfo(f.path, info));
    if (std::abs(info.Fps() - kFps) < 0.01) {
        EXPECT_EQ(decoded, info.frames) << f.name;
    }
    return int64_t(info.Seconds() * 1000);
}

// The file covers [fromMs, toMs] of wall time: it begins at most a key picture's distance before
// fromMs and at most a little after it, plays as long as it covers within 3 %, and is named and
// tagged by the moment of its first picture.
void ExpectCovers(const RecordingFile& f, int64_t fromMs, int64_t toMs)
{
    SCOPED_TRACE(f.name);
    EXPECT_GE(f.firstFrameMs, fromMs - 1000 - 300);
    EXPECT_LE(f.firstFrameMs, fromMs + 300);
    EXPECT_EQ(f.start, time_t(f.firstFrameMs / 1000));
    if (f.path.ends_with(".mkv"))
        EXPECT_EQ(ReadMkvFirstPictureMs(f.path), f.firstFrameMs);
    else
        EXPECT_EQ(ReadAviFirstFrameMs(f.path), f.firstFrameMs);
    const int64_t span = toMs - f.firstFrameMs;
    const int64_t played = PlayedMs(f);
    EXPECT_NEAR(double(played), double(span), 0.03 * double(span)) << "played " << played << " ms, covers " << span;
    printf("%s: begins %lld ms from the asked start, plays %lld ms, covers %lld ms\n", f.name.c_str(),
           static_cast<long long>(f.firstFrameMs - fromMs), static_cast<long long>(played),
           static_cast<long long>(span));
}

void ExpectPointsInto(const EventRecord& e, const RecordingFile& f, const std::string& folder)
{
    EXPECT_EQ(e.recording, f.path.substr(folder.size()));
    EXPECT_NEAR(double(e.offsetMs), double(e.startMs - f.firstFrameMs), 5.0);
}

}  // namespace

TEST(MotionOnlyRecording, EachMovementGetsAFileFromBeforeItToAfterIt)
{
    const OnlyRun run = RecordAroundMotion({{8, 3}, {36, 2}}, 52);
    ASSERT_EQ(run.motion.size(), 2u);
    ASSERT_EQ(run.files.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const EventRecord& e = run.motion[i];
        ASSERT_GT(e.endMs, e.startMs);
        ExpectCovers(run.files[i], e.startMs - MotionRecorderSink::kBeforeMs, e.endMs + MotionRecorderSink::kAfterMs);
        ExpectPointsInto(e, run.files[i], run.folder);
    }
    // And on the scene's own clock: the movements were at 8 s and 36 s.
    EXPECT_NEAR(double(run.files[0].firstFrameMs - run.began), 3000.0, 2000.0);
    EXPECT_NEAR(double(run.files[1].firstFrameMs - run.began), 31000.0, 2000.0);
    // Nothing between them was written: the first file ends before the second begins.
    const int64_t firstEnd = run.files[0].firstFrameMs + PlayedMs(run.files[0]);
    EXPECT_LT(firstEnd, run.files[1].firstFrameMs);
}

TEST(MotionOnlyRecording, EventsCloseTogetherShareOneFile)
{
    // The second movement begins less than 15 s after the first ended.
    const OnlyRun run = RecordAroundMotion({{7, 2}, {19, 2}}, 36);
    ASSERT_EQ(run.motion.size(), 2u);
    ASSERT_EQ(run.files.size(), 1u);
    ExpectCovers(run.files[0], run.motion[0].startMs - MotionRecorderSink::kBeforeMs,
                 run.motion[1].endMs + MotionRecorderSink::kAfterMs);
    for (const EventRecord& e : run.motion)
        ExpectPointsInto(e, run.files[0], run.folder);
}

TEST(MotionOnlyRecording, StillSceneLeavesNoFile)
{
    const OnlyRun run = RecordAroundMotion({}, 30);
    EXPECT_TRUE(run.motion.empty());
    EXPECT_TRUE(run.files.empty());
}

TEST(MotionOnlyRecording, CopiedStreamIsRecordedAroundMotionToo)
{
    // Without the time label the camera's MJPEG pictures go into the file as they came.
    const OnlyRun run = RecordAroundMotion({{8, 3}}, 30, false);
    ASSERT_EQ(run.motion.size(), 1u);
    ASSERT_EQ(run.files.size(), 1u);
    const EventRecord& e = run.motion[0];
    ExpectCovers(run.files[0], e.startMs - MotionRecorderSink::kBeforeMs, e.endMs + MotionRecorderSink::kAfterMs);
    ExpectPointsInto(e, run.files[0], run.folder);
    // Copied, so Matroska, and the camera's own MJPEG pictures in it.
    EXPECT_TRUE(run.files[0].path.ends_with(".mkv")) << run.files[0].path;
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                        QString::fromStdString(run.files[0].path)});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString(), "mjpeg");
}
