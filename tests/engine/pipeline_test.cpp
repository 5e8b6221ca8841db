// A camera's pipeline stage by stage: the stamp, the preview, recorder and photo sinks, and the
// pipeline's pass through added stages with the source's signal reports.
#include "devices/PreviewCell.h"
#include "engine/CameraChannel.h"
#include "engine/CameraPipeline.h"
#include "engine/ChannelSource.h"
#include "engine/EngineReports.h"
#include "engine/EngineState.h"
#include "engine/PhotoSink.h"
#include "engine/PreviewSink.h"
#include "engine/RecorderSink.h"
#include "engine/SegmentSwitch.h"
#include "engine/StampStage.h"
#include "media/AviScan.h"
#include "support/RecordingFixtures.h"
#include "support/TestEnv.h"

#include <QWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fs = std::filesystem;

namespace {

// Notes what a pipeline reports.
class NotedReports : public EngineReports {
public:
    void StatusText(const QString& text) override
    {
        std::lock_guard lock(m_mutex);
        texts.push_back(text);
    }
    void RunStateText(const QString&) override {}
    void ChannelStopped(CameraChannel*) override {}
    void CameraSignal(int number, const QString& name, bool lost) override
    {
        std::lock_guard lock(m_mutex);
        signalReports.push_back({number, name, lost});
    }
    void RecordingChanged() override { ++recordingChanges; }

    struct Signal {
        int number;
        QString name;
        bool lost;
    };
    std::vector<QString> texts;
    std::vector<Signal> signalReports;
    int recordingChanges = 0;

private:
    std::mutex m_mutex;
};

int RedPixels(const cv::Mat& img)
{
    int n = 0;
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            const cv::Vec3b p = img.at<cv::Vec3b>(y, x);
            if (p[2] > 150 && p[1] < 90 && p[0] < 90)
                ++n;
        }
    return n;
}

FramePass PassWith(cv::Mat incoming, const std::string& label, bool lost = false)
{
    FramePass pass;
    pass.incoming = std::move(incoming);
    pass.fresh = !lost && !pass.incoming.empty();
    pass.lost = lost;
    pass.now = time(nullptr);
    pass.label = label;
    pass.state = Running;
    return pass;
}

// A stage that notes the passes it sees and can be due at a given moment.
class NotingStage : public FrameStage {
public:
    void Pass(FramePass& pass) override
    {
        ++passes;
        if (pass.lost)
            ++lostPasses;
    }
    void Stop(FramePass&) override { ++stops; }
    Clock::time_point NextDue() const override { return due; }
    int passes = 0, lostPasses = 0, stops = 0;
    Clock::time_point due = Clock::time_point::max();
};

}  // namespace

TEST(StampStage, NewPictureTakesTheRecordingSizeAndTheLabelWhenItIsOn)
{
    struct Case {
        cv::Size in;
        bool label;
    };
    for (const Case& c : {Case{{640, 480}, true}, Case{{320, 240}, true}, Case{{640, 480}, false}, Case{{800, 600}, false}}) {
        StampStage stamp(cv::Size(640, 480), c.label);
        FramePass pass = PassWith(cv::Mat(c.in, CV_8UC3, cv::Scalar(0, 0, 0)), "2026-12-17 10:11:12");
        stamp.Pass(pass);
        ASSERT_EQ(pass.picture.size(), cv::Size(640, 480)) << c.in;
        EXPECT_EQ(RedPixels(pass.picture) > 100, c.label) << c.in;
        // The label is the one the recordings carry.
        if (c.label) {
            EXPECT_EQ(recfix::ReadLabel(pass.picture, {"2026-12-17 10:11:12", "2026-12-17 10:11:13"}), 0);
        }
    }
}

TEST(StampStage, WithoutSignalTheNoSignalPictureRunsWithTheLabel)
{
    StampStage stamp(cv::Size(320, 240), true);
    FramePass pass = PassWith(cv::Mat(240, 320, CV_8UC3, cv::Scalar(0, 200, 0)), "2026-12-17 10:11:12");
    stamp.Pass(pass);
    pass.fresh = false;
    pass.lost = true;
    stamp.Pass(pass);
    const cv::Mat expected = NoSignalPicture(cv::Size(320, 240));
    ASSERT_EQ(pass.picture.size(), expected.size());
    EXPECT_LT(cv::norm(pass.picture(cv::Rect(0, 0, 320, 120)), expected(cv::Rect(0, 0, 320, 120)), cv::NORM_L1), 1.0);
    EXPECT_GT(RedPixels(pass.picture), 100);
    // The same second: the picture is not made again; the next second labels it anew.
    pass.picture.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);
    stamp.Pass(pass);
    EXPECT_EQ(pass.picture.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
    pass.label = "2026-12-17 10:11:13";
    stamp.Pass(pass);
    EXPECT_NE(pass.picture.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(recfix::ReadLabel(pass.picture, {"2026-12-17 10:11:12", "2026-12-17 10:11:13"}), 1);
    // The signal is back: the next picture replaces it.
    pass = PassWith(cv::Mat(240, 320, CV_8UC3, cv::Scalar(0, 200, 0)), pass.label);
    stamp.Pass(pass);
    EXPECT_EQ(pass.picture.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 200, 0));
}

TEST(PhotoSink, SavesTheStampedPictureWhenAskedAndNeverWithoutSignal)
{
    testenv::FreshHome();
    const std::string folder = testenv::MakeTempDir("photo") + "/";
    std::atomic<int> generation{0};
    NotedReports reports;
    PhotoSink photo(folder, 2, generation, reports);
    FramePass pass = PassWith({}, "x");
    pass.picture = cv::Mat(120, 160, CV_8UC3, cv::Scalar(10, 20, 200));
    photo.Pass(pass);
    EXPECT_TRUE(fs::is_empty(folder));  // nothing asked

    ++generation;
    photo.Pass(pass);
    const std::string name = PhotoFileName(folder, pass.now, 2);
    ASSERT_TRUE(fs::exists(name));
    const cv::Mat back = cv::imread(name);
    EXPECT_EQ(back.size(), cv::Size(160, 120));
    ASSERT_EQ(reports.texts.size(), 1u);
    EXPECT_EQ(reports.texts[0], "截图文件保存在：" + QString::fromStdString(folder));
    fs::remove(name);
    photo.Pass(pass);  // served once
    EXPECT_TRUE(fs::is_empty(folder));

    // Asked through the state word while the camera has no signal: no photo, and the word is
    // given back to the running run.
    g_monitorState = PhotoRequested;
    pass.state = PhotoRequested;
    pass.lost = true;
    photo.Pass(pass);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(g_monitorState.load(), Running);
}

TEST(PhotoSink, WaitsForACurrentPictureAndAsksForItMeanwhile)
{
    testenv::FreshHome();
    const std::string folder = testenv::MakeTempDir("photowait") + "/";
    std::atomic<int> generation{0};
    NotedReports reports;
    PhotoSink photo(folder, 1, generation, reports);
    EXPECT_EQ(photo.Need(), PictureNeed::None);
    // A copied camera's old picture (nothing decoded meanwhile) is not the photo.
    FramePass pass = PassWith({}, "x");
    pass.picture = cv::Mat(90, 160, CV_8UC3, cv::Scalar(1, 2, 3));
    pass.current = false;
    ++generation;
    photo.Pass(pass);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(photo.Need(), PictureNeed::All);
    // The next new picture is.
    pass.picture = cv::Mat(180, 320, CV_8UC3, cv::Scalar(4, 5, 6));
    pass.fresh = pass.current = true;
    photo.Pass(pass);
    ASSERT_TRUE(fs::exists(PhotoFileName(folder, pass.now, 1)));
    EXPECT_EQ(cv::imread(PhotoFileName(folder, pass.now, 1)).size(), cv::Size(320, 180));
    EXPECT_EQ(photo.Need(), PictureNeed::None);
    // A camera lost while the photo waits gives none.
    fs::remove(PhotoFileName(folder, pass.now, 1));
    ++generation;
    pass.current = false;
    photo.Pass(pass);
    pass.lost = true;
    photo.Pass(pass);
    EXPECT_EQ(photo.Need(), PictureNeed::None);
    pass.lost = false;
    pass.current = true;
    photo.Pass(pass);
    EXPECT_TRUE(fs::is_empty(folder));
}

// By the camera's size, not the pictures': those drawn with key pictures alone come cell-sized.
TEST(PreviewSink, AsksForEveryPictureKeyPicturesOrNoneByWhatTheCellShows)
{
    QWidget area;
    auto* cell = new CPreviewCell(&area);
    cell->SetCellRect(QRect(0, 0, 160, 120));
    struct Case {
        bool shown;
        cv::Size cellSize, camera;
        PictureNeed need;
    } cases[] = {
        {false, {160, 120}, {320, 240}, PictureNeed::None},
        {true, {160, 120}, {320, 240}, PictureNeed::All},
        {true, {160, 120}, {480, 360}, PictureNeed::KeyFrames},   // three times as wide and high
        {true, {320, 180}, {1920, 1080}, PictureNeed::KeyFrames},
        {true, {640, 360}, {1920, 1080}, PictureNeed::KeyFrames},
        {true, {700, 400}, {1920, 1080}, PictureNeed::All},
        {true, {160, 400}, {1920, 1080}, PictureNeed::All},  // not much smaller in height
    };
    for (const Case& c : cases) {
        CameraChannel ch;
        ch.cell = cell;
        ch.width = c.camera.width;
        ch.height = c.camera.height;
        g_cellWidth = c.cellSize.width;
        g_cellHeight = c.cellSize.height;
        std::atomic<bool> shown{true};
        {
            PreviewSink preview(ch, shown);
            FramePass pass = PassWith({}, "x");
            pass.picture = cv::Mat(c.cellSize, CV_8UC3, cv::Scalar(0, 0, 255));
            pass.fresh = true;
            preview.Pass(pass);
            shown = c.shown;
            EXPECT_EQ(preview.Need(), c.need) << c.cellSize << " " << c.camera;
        }
        ch.cell = nullptr;
    }
}

TEST(PreviewSink, DrawsNewPicturesOnlyWhileThePreviewIsSeen)
{
    QWidget area;
    auto* cell = new CPreviewCell(&area);
    cell->SetCellRect(QRect(0, 0, 160, 120));
    g_cellWidth = 160;
    g_cellHeight = 120;
    CameraChannel ch;
    ch.cell = cell;
    std::atomic<bool> shown{true};
    {
        PreviewSink preview(ch, shown);
        FramePass pass = PassWith({}, "2026-12-17 10:11:12");
        pass.picture = cv::Mat(240, 320, CV_8UC3, cv::Scalar(0, 0, 255));
        pass.fresh = true;
        preview.Pass(pass);
        EXPECT_EQ(ch.previewsDrawn.load(), 1);
        pass.fresh = false;  // the same picture again: nothing to draw
        preview.Pass(pass);
        shown = false;
        pass.fresh = true;
        preview.Pass(pass);
        EXPECT_EQ(ch.previewsDrawn.load(), 1);
        // Without signal the cell shows the running time instead.
        pass.lost = true;
        pass.fresh = false;
        preview.Pass(pass);
        EXPECT_EQ(cell->SignalLostTime(), "2026-12-17 10:11:12");
    }
    ch.cell = nullptr;
}

TEST(RecorderSink, KeepsTheFileInRealTimeSwitchesSegmentsAndEndsAtTheStop)
{
    testenv::FreshHome();
    const std::string folder = testenv::MakeTempDir("recorder") + "/";
    NotedReports reports;
    SegmentFileCloser closer;
    CameraChannel ch;
    ch.width = 320;
    ch.height = 240;
    ch.deviceIndex = 0;
    ch.saveFolder = folder;
    ch.fileName = folder + "first.avi";
    ASSERT_TRUE(ch.OpenWriter(10));
    RecorderSink recorder(ch, reports, closer);
    EXPECT_EQ(recorder.NextDue(), FrameStage::Clock::time_point::max());  // nothing recorded yet

    FramePass pass = PassWith({}, "x");
    pass.picture = cv::Mat(240, 320, CV_8UC3, cv::Scalar(40, 40, 40));
    pass.fresh = true;
    recorder.Pass(pass);
    EXPECT_EQ(ch.framesWritten.load(), 1);
    EXPECT_EQ(recorder.NextDue(), ch.NextRepeatDue());
    EXPECT_NE(recorder.NextDue(), FrameStage::Clock::time_point::max());

    // Half a second without a new picture: the passes repeat the picture, five frames at 10/s.
    pass.fresh = false;
    const auto until = FrameStage::Clock::now() + std::chrono::milliseconds(500);
    while (FrameStage::Clock::now() < until) {
        std::this_thread::sleep_until(std::min(recorder.NextDue(), until));
        recorder.Pass(pass);
    }
    EXPECT_GE(ch.framesWritten.load(), 5);

    // A segment boundary: the next pass goes into a new file of the boundary's name.
    const time_t t0 = time(nullptr) + 5;
    ch.nextSegment = t0;
    recorder.Pass(pass);
    EXPECT_EQ(ch.CurrentFileName(), RecordingFileName(folder + FormatTime("%Y-%m-%d", t0) + "/", t0, ch.number));
    closer.JoinAll();
    AviInfo first;
    ASSERT_TRUE(ReadAviInfo(folder + "first.avi", first));
    EXPECT_TRUE(first.closed);
    EXPECT_GE(first.frames, 5);

    // The stop: the file covers the time up to the moment the stop was asked for.
    RequestStop();
    recorder.Stop(pass);
    ch.CloseChannel();
    AviInfo second;
    ASSERT_TRUE(ReadAviInfo(ch.fileName, second));
    EXPECT_TRUE(second.closed);
    EXPECT_GE(second.frames, 1);
    g_monitorState = Initial;
}

TEST(CameraPipeline, EveryAddedStageSeesEveryPassAndTheStop)
{
    g_monitorState = Running;
    NotedReports reports;
    CameraChannel ch;  // no camera at all: the source reports the lost signal once
    ch.deviceIndex = 4;
    ch.number = 5;
    ch.name = "Door";
    CameraPipeline pipeline(ch, reports);
    auto first = std::make_unique<NotingStage>();
    auto second = std::make_unique<NotingStage>();
    NotingStage* a = first.get();
    NotingStage* b = second.get();
    b->due = FrameStage::Clock::now();  // always due: the passes do not wait for pictures
    pipeline.Add(std::move(first));
    pipeline.Add(std::move(second));
    ASSERT_TRUE(pipeline.Start());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pipeline.RunPass());
    EXPECT_EQ(a->passes, 5);
    EXPECT_EQ(b->passes, 5);
    EXPECT_EQ(a->lostPasses, 5);
    EXPECT_EQ(ch.loops.load(), 5);
    EXPECT_EQ(ch.pictures.load(), 0);
    ASSERT_EQ(reports.signalReports.size(), 1u);
    EXPECT_EQ(reports.signalReports[0].number, 5);
    EXPECT_EQ(reports.signalReports[0].name, "Door");
    EXPECT_TRUE(reports.signalReports[0].lost);
    ASSERT_FALSE(reports.texts.empty());
    EXPECT_EQ(reports.texts.back(), "摄像头 #5 无视频信号");

    RequestStop();
    EXPECT_FALSE(pipeline.RunPass());
    EXPECT_EQ(a->stops, 1);
    EXPECT_EQ(b->stops, 1);
    EXPECT_EQ(a->passes, 5);  // the stop replaces the pass
    g_monitorState = Initial;
}

TEST(CameraPipeline, PicturesOfACaptureAreCountedAndTheSignalComesBack)
{
    g_monitorState = Running;
    const std::string folder = testenv::MakeTempDir("pipeclip");
    const std::string clip = folder + "/clip.avi";
    ASSERT_TRUE(recfix::WriteLabelledRecording(clip, time(nullptr), 3, 10));
    NotedReports reports;
    CameraChannel ch;
    ch.deviceIndex = 0;
    CameraPipeline pipeline(ch, reports);
    auto stage = std::make_unique<NotingStage>();
    NotingStage* noted = stage.get();
    pipeline.Add(std::move(stage));
    ASSERT_TRUE(pipeline.Start());
    ASSERT_TRUE(pipeline.RunPass());  // nothing open yet: lost
    ASSERT_TRUE(ch.capture.open(clip, cv::CAP_FFMPEG));
    ch.sourceKind = CameraChannel::SourceCapture;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pipeline.RunPass());  // three pictures, then the clip runs dry
    EXPECT_EQ(ch.pictures.load(), 3);
    EXPECT_EQ(noted->passes, 6);
    ASSERT_EQ(reports.signalReports.size(), 3u);
    EXPECT_TRUE(reports.signalReports[0].lost);
    EXPECT_FALSE(reports.signalReports[1].lost);
    EXPECT_TRUE(reports.signalReports[2].lost);
    RequestStop();
    EXPECT_FALSE(pipeline.RunPass());
    ch.CloseChannel();
    g_monitorState = Initial;
}
