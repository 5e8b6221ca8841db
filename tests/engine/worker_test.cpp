// The capture worker on a file source: time label, photos, a source that runs dry, stop rules.
#include "EngineTestHost.h"

#include <QSettings>
#include <cmath>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A black 640x480 clip of `frames` frames.
std::string BlackClip(const std::string& dir, int frames)
{
    std::string path = dir + "/black.avi";
    cv::VideoWriter w(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(640, 480));
    cv::Mat black(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    for (int i = 0; i < frames; ++i)
        w.write(black);
    return path;
}

// Red pixels in the bottom-right corner, where the time label goes.
int RedLabelPixels(const cv::Mat& img)
{
    int n = 0;
    for (int y = img.rows - 40; y < img.rows; ++y)
        for (int x = img.cols - 280; x < img.cols; ++x) {
            cv::Vec3b p = img.at<cv::Vec3b>(y, x);
            if (p[2] > 150 && p[1] < 90 && p[0] < 90)
                ++n;
        }
    return n;
}

std::vector<std::string> Jpegs(const std::string& folder)
{
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".jpg")
            out.push_back(e.path().string());
    return out;
}

// Waits until the folder holds exactly one photo that reads back whole (the worker may still be
// writing it when its name appears) and returns it.
cv::Mat WaitForPhoto(const std::string& folder)
{
    cv::Mat img;
    testenv::WaitFor([&] {
        auto files = Jpegs(folder);
        if (files.size() != 1)
            return false;
        // The worker may still be writing it: only a file that ends with the end-of-image
        // marker is whole (a cut one decodes with its lower part, the label's, left grey).
        std::ifstream in(files[0], std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 4 || bytes[bytes.size() - 2] != 0xFF || bytes.back() != 0xD9)
            return false;
        img = cv::imdecode(bytes, cv::IMREAD_COLOR);
        return !img.empty();
    });
    return img;
}

struct WorkerRun {
    EngineTestHost host;
    CameraChannel ch;
    CPreviewCell* cell = nullptr;
    std::thread thread;
    std::string folder;

    WorkerRun(int tmlabel, int frames)
    {
        testenv::FreshHome();
        theSettings.Load();
        if (tmlabel >= 0)
            theSettings.SetInt("main", "tmlabel", tmlabel);
        folder = testenv::MakeTempDir("worker") + "/";
        host.m_strSaveFolder = folder;
        std::string clip = BlackClip(folder, frames);
        EXPECT_TRUE(ch.capture.open(clip, cv::CAP_FFMPEG));
        ch.sourceKind = CameraChannel::SourceCapture;
        ch.width = 640;
        ch.height = 480;
        ch.fileName = folder + "out.avi";
        EXPECT_TRUE(ch.OpenWriter(25));
        cell = new CPreviewCell(host.preview);
        cell->SetCellRect(QRect(0, 0, 320, 240));
        ch.cell = cell;
        g_cellWidth = 320;
        g_cellHeight = 240;
        g_monitorState = Running;
        thread = std::thread([this] { host.CaptureWorkerProc(&ch); });
    }
    // Stops the worker; its end report closes the channel on this (the UI) thread.
    void Stop()
    {
        RequestStop();
        EXPECT_TRUE(testenv::WaitFor([this] { return ch.sourceKind == CameraChannel::SourceNone; }));
        thread.join();
    }
    ~WorkerRun()
    {
        if (thread.joinable())
            Stop();
    }
};

}  // namespace

TEST(CaptureWorker, LabelPhotoAndSourceRunningDry)
{
    WorkerRun run(-1, 60);  // tmlabel never stored: the label is drawn
    ASSERT_TRUE(testenv::WaitFor([&] { return run.ch.framesWritten.load() > 0; }));
    run.host.OnTakePhoto();
    cv::Mat photo = WaitForPhoto(run.folder);
    ASSERT_EQ(photo.cols, 640);
    EXPECT_GT(RedLabelPixels(photo), 50);
    EXPECT_NE(Jpegs(run.folder)[0].find("]#1.jpg"), std::string::npos);
    EXPECT_TRUE(run.cell->GetDC()->HasPicture());

    // The clip ends: frames come back empty, the cell says so, nothing is photographed.
    ASSERT_TRUE(testenv::WaitFor([&] { return run.cell->IsSignalLost(); }));
    fs::remove(Jpegs(run.folder)[0]);
    int64_t written = run.ch.framesWritten.load();
    run.host.OnTakePhoto();
    testenv::Pump(400);
    EXPECT_TRUE(Jpegs(run.folder).empty());
    EXPECT_EQ(g_monitorState.load(), Running);  // the request was served (without a picture)
    run.Stop();
    EXPECT_GE(run.ch.framesWritten.load(), written);

    cv::VideoCapture rec(run.folder + "out.avi", cv::CAP_FFMPEG);
    cv::Mat f;
    ASSERT_TRUE(rec.read(f));
    EXPECT_GT(RedLabelPixels(f), 50);  // recorded frames carry the label
}

TEST(CaptureWorker, LabelOnlyWhenSettingIsExactlyOne)
{
    for (int tmlabel : {0, 2}) {
        WorkerRun run(tmlabel, 40);
        ASSERT_TRUE(testenv::WaitFor([&] { return run.ch.framesWritten.load() > 0; }));
        run.host.OnTakePhoto();
        cv::Mat photo = WaitForPhoto(run.folder);
        ASSERT_FALSE(photo.empty()) << tmlabel;
        EXPECT_EQ(RedLabelPixels(photo), 0) << tmlabel;
        run.Stop();
    }
}

TEST(CaptureWorker, StopRequestedDuringPhotoStands)
{
    WorkerRun run(1, 200);
    ASSERT_TRUE(testenv::WaitFor([&] { return run.ch.framesWritten.load() > 0; }));
    for (int i = 0; i < 5; ++i) {
        run.host.OnTakePhoto();
        RequestStop();
        testenv::Pump(60);
        EXPECT_EQ(g_monitorState.load(), StopRequested);
    }
    ASSERT_TRUE(testenv::WaitFor([&] { return run.ch.sourceKind == CameraChannel::SourceNone; }));
    run.thread.join();
    EXPECT_EQ(g_monitorState.load(), StopRequested);
}

TEST(CaptureWorker, PhotoRightAfterStopNeverUndoesIt)
{
    WorkerRun run(1, 400);
    ASSERT_TRUE(testenv::WaitFor([&] { return run.ch.framesWritten.load() > 0; }));
    RequestStop();
    run.host.OnTakePhoto();  // the worker has not seen the stop yet
    EXPECT_EQ(g_monitorState.load(), StopRequested);
    ASSERT_TRUE(testenv::WaitFor([&] { return run.ch.sourceKind == CameraChannel::SourceNone; }));
    run.thread.join();
    EXPECT_EQ(g_monitorState.load(), StopRequested);

    // The request takes effect only in a running word, whatever else it holds.
    struct Case { int32_t before, after; } cases[] = {
        {Running, PhotoRequested}, {PhotoRequested, PhotoRequested},
        {StopRequested, StopRequested}, {Initial, Initial},
    };
    for (const Case& c : cases) {
        g_monitorState = c.before;
        run.host.OnTakePhoto();
        EXPECT_EQ(g_monitorState.load(), c.after) << c.before;
    }
}

TEST(CaptureWorker, NoCellStillRecords)
{
    testenv::FreshHome();
    theSettings.Load();
    EngineTestHost host;
    std::string folder = testenv::MakeTempDir("nocell") + "/";
    CameraChannel ch;
    ASSERT_TRUE(ch.capture.open(BlackClip(folder, 30), cv::CAP_FFMPEG));
    ch.sourceKind = CameraChannel::SourceCapture;
    ch.width = 320;  // the probe was not run: frames get scaled to the writer's size
    ch.height = 240;
    ch.fileName = folder + "small.avi";
    ASSERT_TRUE(ch.OpenWriter(8));
    g_monitorState = Running;
    std::thread t([&] { host.CaptureWorkerProc(&ch); });
    ASSERT_TRUE(testenv::WaitFor([&] { return ch.framesWritten.load() > 2; }));
    RequestStop();
    ASSERT_TRUE(testenv::WaitFor([&] { return ch.sourceKind == CameraChannel::SourceNone; }));
    t.join();
    cv::VideoCapture rec(folder + "small.avi", cv::CAP_FFMPEG);
    EXPECT_EQ(rec.get(cv::CAP_PROP_FRAME_WIDTH), 320);
}

TEST(CameraChannel, OpenWriterAndClose)
{
    std::string folder = testenv::MakeTempDir("chan") + "/";
    CameraChannel ch;
    ch.width = 640;
    ch.height = 480;
    EXPECT_FALSE(ch.OpenWriter(8));  // no file name: unchanged
    ch.fileName = folder + "a.avi";
    for (double bad : {0.0, -5.0, std::nan("")}) {
        EXPECT_FALSE(ch.OpenWriter(bad));
        EXPECT_EQ(ch.writerOpen, 0);
    }
    EXPECT_FALSE(fs::exists(ch.fileName));
    ASSERT_TRUE(ch.OpenWriter(8));
    EXPECT_EQ(ch.writerOpen, 1);
    EXPECT_EQ(ch.recordState.load(), CameraChannel::Recording);
    cv::Mat f(480, 640, CV_8UC3, cv::Scalar(0, 255, 0));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(ch.writer.Write(f));
    ch.CloseChannel();
    ch.CloseChannel();  // a second close does nothing
    EXPECT_EQ(ch.writerOpen, 0);
    EXPECT_EQ(ch.recordState.load(), CameraChannel::RecordNone);  // a closed channel records nothing
    cv::VideoCapture in(ch.fileName, cv::CAP_FFMPEG);
    EXPECT_EQ(in.get(cv::CAP_PROP_FRAME_COUNT), 4);
    EXPECT_EQ(in.get(cv::CAP_PROP_FOURCC), cv::VideoWriter::fourcc('X', 'V', 'I', 'D'));
    // A closed channel leaves the caller's frame alone; the probe fails without a source.
    cv::Mat keep(2, 2, CV_8UC1, cv::Scalar(7));
    ch.ReadFrame(keep);
    EXPECT_EQ(keep.at<uchar>(0, 0), 7);
    EXPECT_FALSE(ch.ProbeFrameSize());
}

// A file of the recording's name, whoever has it open, stays as it is: the recording takes the
// first free copy number of the same second ("10：20：05 #2 (2).avi"), so its name still says when
// it began. A name that has no next one is given up on, and waits.
TEST(CameraChannel, OpenWriterNeverReplacesAFile)
{
    const std::string day = testenv::MakeTempDir("taken") + "/";
    const std::string C = "\xEF\xBC\x9A";
    auto name = [&](const char* copy) { return day + "10" + C + "20" + C + "05 #2" + copy + ".avi"; };
    struct Case {
        std::vector<const char*> taken;  // copy numbers whose files exist ("" for none)
        const char* expected;            // the name the recording gets
    };
    const Case cases[] = {
        {{}, ""},
        {{""}, " (2)"},
        {{"", " (2)", " (3)"}, " (4)"},
        {{"", " (3)"}, " (2)"},
    };
    for (const Case& c : cases) {
        for (const char* s : c.taken)
            std::ofstream(name(s)) << "kept " << s;
        const int holder = c.taken.empty() ? -1 : testenv::HoldOpenInChild(name(c.taken[0]), O_RDWR);
        CameraChannel ch;
        ch.width = 320;
        ch.height = 240;
        ch.fileName = name("");
        ASSERT_TRUE(ch.OpenWriter(8));
        EXPECT_EQ(ch.CurrentFileName(), name(c.expected));
        ch.CloseChannel();
        testenv::EndChild(holder);
        for (const char* s : c.taken) {
            std::ifstream in(name(s));
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, std::string("kept ") + s);
        }
        fs::remove_all(day);
        fs::create_directories(day);
    }
    // The last copy number taken, and a name of another form: nothing is opened over them.
    const std::string last = day + "23" + C + "59" + C + "59 #1 (999).avi", other = day + "other.avi";
    for (const std::string& f : {last, other}) {
        std::ofstream(f) << "kept";
        CameraChannel ch;
        ch.fileName = f;
        EXPECT_FALSE(ch.OpenWriter(8)) << f;
        EXPECT_EQ(ch.recordState.load(), CameraChannel::RecordWaiting) << f;
        EXPECT_EQ(ch.recordErrno, EEXIST) << f;
        EXPECT_EQ(fs::file_size(f), 4u) << f;
    }
}

TEST(CameraChannel, FileWithoutFrameIsRemovedAtClose)
{
    // A stop before the first frame leaves no file of a header alone (which plays nowhere).
    std::string folder = testenv::MakeTempDir("noframe") + "/";
    CameraChannel ch;
    ch.width = 640;
    ch.height = 480;
    ch.fileName = folder + "first-second.avi";
    ASSERT_TRUE(ch.OpenWriter(8));
    EXPECT_TRUE(fs::exists(ch.fileName));
    ch.CloseChannel();
    EXPECT_FALSE(fs::exists(ch.fileName));
}

// While nobody can see the preview the worker draws none, and goes on drawing with the next
// picture once it can be seen again; the recording goes on throughout.
TEST(CaptureWorker, NoPreviewWhileTheWindowIsNotSeen)
{
    WorkerRun run(1, 400);
    ASSERT_TRUE(testenv::WaitFor([&] { return run.ch.previewsDrawn.load() >= 2; }));
    run.host.SetPreviewShown(false);
    // A picture being drawn as the flag changed may still be drawn; none after it.
    int64_t p0 = run.ch.pictures.load();
    ASSERT_TRUE(testenv::WaitFor([&] { return run.ch.pictures.load() >= p0 + 2; }));
    const int64_t drawn = run.ch.previewsDrawn.load();
    const int64_t written = run.ch.framesWritten.load();
    p0 = run.ch.pictures.load();
    ASSERT_TRUE(testenv::WaitFor([&] { return run.ch.pictures.load() >= p0 + 10; }));
    EXPECT_EQ(run.ch.previewsDrawn.load(), drawn);
    EXPECT_GT(run.ch.framesWritten.load(), written);

    run.host.SetPreviewShown(true);
    EXPECT_TRUE(testenv::WaitFor([&] { return run.ch.previewsDrawn.load() > drawn; }));
    run.Stop();
}
