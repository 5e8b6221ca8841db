/*
 * Drives the monitoring engine through EngineTestHost with demo cameras and checks its layout
 * rules, file and photo names, paced recordings, photos, stops during start-up, captions, open
 * failures and hourly segment restarts. Each engine test calls Prepare before building the host,
 * then usually StartMonitoring, WaitRecording, Pump and StopAndWait in that order. The tests share
 * theSettings, the demo camera count in the environment, g_channels and g_previewCells, and two
 * tests swap the tick source for a local counter and put it back.
 */
#include "EngineTestHost.h"
#include "platform/Tick.h"

#include <QSettings>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A clean profile with the save folder in a temporary folder and n demo cameras.
std::string Prepare(int demoCameras, int fps = 8)
{
    testenv::FreshHome();
    // The demo camera count goes in through the environment before Load, and the save path and
    // rate are set after Load so that loading cannot replace them.
    setenv("WARDEX_DEMO_CAMERAS", std::to_string(demoCameras).c_str(), 1);
    theSettings.Load();
    // The trailing slash lets tests build day folders by plain concatenation and compare a photo's
    // parent folder plus "/" with it.
    std::string folder = testenv::MakeTempDir("rec") + "/";
    theSettings.savepath = folder;
    theSettings.fps = fps;
    theSettings.ssdevdlg = 0;
    return folder;
}

// Each entry asks for 640x480 and is named "camera i"; the width check and the "camera 7" failure
// text depend on these values.
DeviceList Devices(std::initializer_list<int> indexes)
{
    DeviceList list;
    for (int i : indexes)
        list.push_back(DeviceEntry{i, 640, 480, "camera " + std::to_string(i)});
    return list;
}

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The error_code form makes a folder that cannot be read yield no files instead of throwing.
// Sorting by path puts the "#1" photo before "#2" when both share a timestamp.
std::vector<std::string> FilesIn(const std::string& folder, const std::string& ext)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.path().extension() == ext)
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(EngineLayout, TableAndStoredLayoutRule)
{
    struct Case { int n, rows, cols; };
    // With 17 cameras the expected grid is 5x5, not 4x5, so the rule is more than the smallest
    // grid that holds n.
    for (Case c : {Case{1, 1, 1}, {2, 1, 2}, {3, 2, 2}, {4, 2, 2}, {5, 2, 3}, {6, 2, 3}, {7, 3, 3}, {9, 3, 3},
                   {10, 3, 4}, {12, 3, 4}, {13, 4, 4}, {16, 4, 4}, {17, 5, 5}, {26, 6, 6}}) {
        int r = 0, k = 0;
        ChooseLayout(c.n, r, k);
        EXPECT_EQ(r, c.rows) << c.n;
        EXPECT_EQ(k, c.cols) << c.n;
    }
    // Arguments are rows, columns and camera count. The 65536 case would wrap to 0 if 65536*65536
    // were multiplied in 32-bit int.
    EXPECT_TRUE(StoredLayoutFits(2, 2, 3));
    EXPECT_FALSE(StoredLayoutFits(1, 2, 3));
    EXPECT_FALSE(StoredLayoutFits(0, 5, 1));
    EXPECT_FALSE(StoredLayoutFits(-2, -2, 3));                 // negative values are not a layout
    EXPECT_TRUE(StoredLayoutFits(65536, 65536, 3));            // no overflow in the product
    // The numbers fit extent/count minus one, with a floor of one: 640/2-1 = 319, leaving a
    // 2-pixel gap between two cells, and 10/9-1 = 0 is raised to 1.
    EXPECT_EQ(CellExtent(640, 2), 319);
    EXPECT_EQ(CellExtent(480, 2), 239);
    EXPECT_EQ(CellExtent(10, 9), 1);                           // never below one pixel
}

TEST(EngineNames, RecordingAndPhotoFileNames)
{
    // UTC makes the names independent of the machine's zone. TZ is cleared at the end so later
    // tests use local time again.
    setenv("TZ", "UTC", 1);
    tzset();
    const time_t t = 1393664707;  // 2014-03-01 09:05:07 UTC
    EXPECT_EQ(RecordingFileName("/rec/2014-03-01/", t, 1), "/rec/2014-03-01/09：05：07 #1.avi");
    EXPECT_EQ(RecordingFileName("/rec/2014-03-01/", t, 12), "/rec/2014-03-01/09：05：07 #12.avi");
    EXPECT_EQ(PhotoFileName("/rec/", t, 1), "/rec/[20140301090507]#1.jpg");
    EXPECT_EQ(FormatTime("%Y-%m-%d", t), "2014-03-01");
    // FormatTime gives an empty string for a null format and for any result that does not fit its
    // 128-byte buffer.
    EXPECT_EQ(FormatTime(nullptr, t), "");
    EXPECT_EQ(FormatTime(std::string(200, 'x').c_str(), t), "");  // does not fit in 128 bytes
    unsetenv("TZ");
    tzset();
}

TEST(Engine, ThreeCamerasRecordPacedFilesAndStopClosesThem)
{
    // 25 fps so the file's frame rate and length can be checked against 25 below.
    std::string folder = Prepare(3, 25);
    EngineTestHost host;
    host.StartMonitoring(Devices({0, 1, 2}));
    EXPECT_EQ(host.m_bIdle, 0);
    EXPECT_EQ(g_layoutRows, 2);
    EXPECT_EQ(g_layoutCols, 2);
    EXPECT_EQ(theSettings.GetInt("main", "row", 0), 2);
    ASSERT_EQ(g_channels.size(), 3u);
    // With 640x480 split 2x2, the third cell starts at y = 239 + 2 = 241 and the second at x = 319
    // + 2 = 321.
    EXPECT_EQ(g_cellWidth, 319);
    EXPECT_EQ(g_cellHeight, 239);
    EXPECT_EQ((*g_previewCells)[2]->geometry(), QRect(0, 241, 319, 239));
    EXPECT_EQ((*g_previewCells)[1]->geometry(), QRect(321, 0, 319, 239));
    EXPECT_TRUE(host.timerOn);
    EXPECT_FALSE(host.startEnabled);
    EXPECT_EQ(host.status->GetText(0), "正在监控录像中……");
    EXPECT_EQ(host.status->GetText(1), "视频设备：3个 排列布局：2行2列");
    // File names are set at start, before any frame: save folder, today's date folder, then a time
    // name with full-width colons and the camera number.
    std::string day = folder + FormatTime("%Y-%m-%d", time(nullptr)) + "/";
    for (int k = 0; k < 3; ++k) {
        const std::string& f = g_channels[k]->fileName;
        EXPECT_EQ(f.rfind(day, 0), 0u) << f;
        EXPECT_NE(f.find(" #" + std::to_string(k + 1) + ".avi"), std::string::npos) << f;
        EXPECT_NE(f.find("："), std::string::npos) << f;
    }
    ASSERT_TRUE(host.WaitRecording());
    std::vector<int64_t> firstMs;
    for (CameraChannel* ch : g_channels) {
        EXPECT_EQ(ch->width, 640);
        EXPECT_EQ(ch->writerOpen, 1);
        // firstFrameMs is read only after WaitRecording, when every channel has its first frame.
        firstMs.push_back(ch->firstFrameMs.load());
    }
    std::vector<std::string> files;
    for (CameraChannel* ch : g_channels)
        files.push_back(ch->fileName);
    testenv::Pump(8000);
    // stopMs and endedMs bound the moment each worker stops writing.
    int64_t stopMs = SteadyMs();
    ASSERT_TRUE(host.StopAndWait());
    int64_t endedMs = SteadyMs();
    EXPECT_EQ(host.finalReports, 1);
    EXPECT_TRUE(g_channels.empty());
    EXPECT_EQ(g_previewCells, nullptr);
    EXPECT_FALSE(host.timerOn);
    EXPECT_TRUE(host.startEnabled);
    testenv::Pump(50);
    EXPECT_EQ(host.status->GetText(0), "监控录像已停止");
    EXPECT_EQ(host.status->GetText(1), "录像文件保存在：" + QString::fromStdString(theSettings.savepath));

    for (size_t k = 0; k < files.size(); ++k) {
        cv::VideoCapture in(files[k], cv::CAP_FFMPEG);
        ASSERT_TRUE(in.isOpened()) << files[k];
        EXPECT_EQ(in.get(cv::CAP_PROP_FRAME_WIDTH), 640);
        EXPECT_EQ(in.get(cv::CAP_PROP_FRAME_HEIGHT), 480);
        EXPECT_DOUBLE_EQ(in.get(cv::CAP_PROP_FPS), 25);
        int frames = 0;
        cv::Mat f;
        while (in.read(f))
            ++frames;
        // The recording ends when its worker sees the stop, some time between the request and
        // the end of the run; on a loaded machine that can take a while, so both bound it.
        double playing = frames / 25.0;
        // Example: first frame at 0, stop requested at 8.2 s and run ended at 8.5 s. The frame
        // count must lie between 8.2*0.98*25 ≈ 201 and 8.5*1.02*25 ≈ 217.
        double realLow = (stopMs - firstMs[k]) / 1000.0, realHigh = (endedMs - firstMs[k]) / 1000.0;
        EXPECT_GE(playing, realLow * 0.98) << files[k] << " frames " << frames;
        EXPECT_LE(playing, realHigh * 1.02) << files[k] << " frames " << frames;
    }
}

TEST(Engine, PhotoGivesOneJpegPerRunningCamera)
{
    std::string folder = Prepare(2);
    EngineTestHost host;
    host.StartMonitoring(Devices({0, 1}));
    ASSERT_TRUE(host.WaitRecording());
    host.OnTakePhoto();
    // Photos are written in the background, so the test waits for both. The later Running check
    // shows a photo does not stop recording.
    ASSERT_TRUE(testenv::WaitFor([&] { return FilesIn(folder, ".jpg").size() == 2; }));
    testenv::Pump(300);
    EXPECT_EQ(g_monitorState.load(), Running);
    std::vector<std::string> photos = FilesIn(folder, ".jpg");
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_NE(photos[0].find("]#1.jpg"), std::string::npos);
    EXPECT_NE(photos[1].find("]#2.jpg"), std::string::npos);
    EXPECT_EQ(fs::path(photos[0]).parent_path().string() + "/", folder);  // the save folder itself
    cv::Mat img;
    // The file may exist before its data is complete, so the read is retried until it decodes.
    ASSERT_TRUE(testenv::WaitFor([&] { img = cv::imread(photos[0]); return !img.empty(); }));
    EXPECT_EQ(img.cols, 640);
    EXPECT_EQ(img.rows, 480);
    testenv::Pump(100);
    EXPECT_EQ(host.status->GetText(1), "截图文件保存在：" + QString::fromStdString(folder));
    ASSERT_TRUE(host.StopAndWait());
}

TEST(Engine, StopDuringLauncherOpeningEndsEveryWorker)
{
    std::string folder = Prepare(4);
    EngineTestHost host;
    host.StartMonitoring(Devices({0, 1, 2, 3}));
    // The stop comes straight after the start, while cameras are still opening. Waiting for both
    // idle and no launcher ensures every worker has ended.
    RequestStop();  // the launcher is still opening cameras
    ASSERT_TRUE(testenv::WaitFor([&] { return host.m_bIdle == 1 && !host.LauncherRunning(); }, 60000));
    EXPECT_EQ(host.finalReports, 1);
    EXPECT_TRUE(g_channels.empty());
    // No worker got to a frame: no file of a header alone is left.
    EXPECT_EQ(FilesIn(folder, ".avi"), std::vector<std::string>{});
    // A stop made while idle stays in the word and the next start replaces it.
    RequestStop();
    // StartMonitoring sets the state to Running, replacing the stop stored while idle.
    host.StartMonitoring(Devices({0}));
    EXPECT_EQ(g_monitorState.load(), Running);
    ASSERT_TRUE(host.WaitRecording());
    ASSERT_TRUE(host.StopAndWait());
}

TEST(Engine, CaptionsNameTheCamerasOfAListWithoutNames)
{
    // The list built without the selection dialog has no names: the captions still carry them.
    Prepare(2);
    EngineTestHost host;
    // Devices are given in the order 1, 0, so the first cell's caption is "#2" and the second's is
    // "#1": the number comes from the device index plus one.
    DeviceList unnamed = Devices({1, 0});
    for (DeviceEntry& e : unnamed)
        e.name.clear();
    host.StartMonitoring(unnamed);
    ASSERT_NE(g_previewCells, nullptr);
    ASSERT_EQ(g_previewCells->size(), 2u);
    EXPECT_EQ((*g_previewCells)[0]->CaptionText(), "#2 演示摄像头");
    EXPECT_EQ((*g_previewCells)[1]->CaptionText(), "#1 演示摄像头");
    EXPECT_EQ((*g_previewCells)[0]->GetWindowText(), "");
    RequestStop();
    ASSERT_TRUE(testenv::WaitFor([&] { return host.m_bIdle == 1 && !host.LauncherRunning(); }, 60000));
}

TEST(Engine, CameraThatDoesNotOpenShowsTheFailureText)
{
    Prepare(1);
    EngineTestHost host;
    theSettings.rinterval = 1;
    // Cell 1 belongs to device 7, so its text starts with the entry's name, then a newline and the
    // failure.
    host.StartMonitoring(Devices({0, 7}));  // there is no camera 7
    ASSERT_TRUE(testenv::WaitFor([] {
        return g_previewCells && (*g_previewCells)[1]->GetWindowText().contains("设备打开失败：0x8007001f");
    }));
    EXPECT_TRUE((*g_previewCells)[1]->GetWindowText().startsWith("camera 7\n【"));
    ASSERT_TRUE(host.StopAndWait());
}

TEST(Engine, SegmentRestartWithEveryCameraAndNoCameraGuard)
{
    Prepare(2);
    // 0xFFFFF000 is 4096 ticks before the 32-bit wrap. Adding 3600001 wraps to 3595905, and
    // unsigned subtraction still gives an elapsed 3600001 ms, just past one hour.
    uint32_t fakeNow = 0xFFFFF000u;  // close to the wrap of the tick counter
    SetTickSource([&] { return fakeNow; });
    theSettings.rinterval = 1;
    EngineTestHost host;
    host.StartMonitoring(Devices({1}));  // the user ticked one camera
    ASSERT_TRUE(host.WaitRecording());
    host.OnEngineTimer(1);
    EXPECT_EQ(g_monitorState.load(), Running);  // the hour has not passed
    fakeNow += 3600001u;                          // wraps past zero
    EXPECT_TRUE(host.SegmentPassed());
    host.OnEngineTimer(1);
    EXPECT_EQ(g_monitorState.load(), StopRequested);
    // A worker that starts late sets the segment clock again; the restart is still due.
    host.m_dwSegmentStart = fakeNow;
    // A first final report here means the old run has ended and the restart has begun.
    ASSERT_TRUE(testenv::WaitFor([&] { return host.finalReports == 1; }, 60000));
    // The next segment runs at once with every camera found.
    EXPECT_EQ(host.m_bIdle, 0);
    ASSERT_EQ(g_channels.size(), 2u);
    EXPECT_FALSE(host.startEnabled);
    ASSERT_TRUE(host.WaitRecording());
    EXPECT_FALSE(host.SegmentPassed());
    ASSERT_TRUE(host.StopAndWait());
    EXPECT_EQ(host.finalReports, 2);  // an ordinary stop does not restart
    EXPECT_EQ(host.m_bIdle, 1);

    // No camera opens: the run ends at once and is not restarted again and again.
    setenv("WARDEX_DEMO_CAMERAS", "0", 1);
    // Two hours later, so a segment is due, but no demo cameras exist. The run ends once, with
    // finalReports at 3 and Start enabled again, and is not restarted.
    fakeNow += 7200000u;
    host.StartMonitoring(Devices({3}));
    ASSERT_TRUE(testenv::WaitFor([&] { return host.m_bIdle == 1 && !host.LauncherRunning(); }));
    testenv::Pump(200);
    EXPECT_EQ(host.finalReports, 3);
    EXPECT_TRUE(host.startEnabled);
    // The tick source captures the local fakeNow by reference, so it must be removed before the
    // test returns.
    SetTickSource(nullptr);
}

TEST(Engine, RintervalZeroNeverSegments)
{
    Prepare(1);
    uint32_t fakeNow = 1000;
    SetTickSource([&] { return fakeNow; });
    theSettings.rinterval = 0;
    EngineTestHost host;
    host.StartMonitoring(Devices({0}));
    ASSERT_TRUE(host.WaitRecording());
    // A hundred hours pass, yet with rinterval 0 the timer never requests a stop.
    fakeNow += 100u * 3600000u;
    host.OnEngineTimer(1);
    EXPECT_EQ(g_monitorState.load(), Running);
    ASSERT_TRUE(host.StopAndWait());
    EXPECT_EQ(host.m_bIdle, 1);
    SetTickSource(nullptr);
}

TEST(Engine, EmptyDeviceListStartsNothing)
{
    Prepare(0);
    EngineTestHost host;
    // An empty list stays idle: no timer, no preview cells, no launcher.
    host.StartMonitoring({});
    EXPECT_EQ(host.m_bIdle, 1);
    EXPECT_FALSE(host.timerOn);
    EXPECT_EQ(g_previewCells, nullptr);
    EXPECT_FALSE(host.LauncherRunning());
}
