// Network cameras in a monitoring run, on loopback: RTSP and HTTP MJPEG beside a demo camera,
// a stream that drops and comes back, a camera that never answers and one that appears late.
// Each camera records one file whose playing time is the run's wall time.
#include "EngineTestHost.h"
#include "devices/CameraDS.h"
#include "engine/ChannelSource.h"
#include "settings/NetCameraList.h"
#include "online/LoopbackServer.h"
#include "support/MjpegServer.h"
#include "support/RtspServerProcess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace fs = std::filesystem;
using testnet::MjpegServer;
using testnet::RtspServerProcess;

namespace {

constexpr int kFps = 10;

struct RtspOverTcp : ::testing::Environment {
    void SetUp() override { PrepareNetworkCameraCapture(); }
};
const auto* const kRtspOverTcp = ::testing::AddGlobalTestEnvironment(new RtspOverTcp);

// A clean profile recording into a new folder at kFps, with the given network cameras, each
// encoded again with the time label (the paced recording with no-signal pictures through an
// outage; packet_recording_test covers copied streams); returns the folder.
std::string Prepare(std::vector<NetCamera> cameras)
{
    for (NetCamera& camera : cameras)
        camera.copy = false;
    testenv::FreshHome();
    theSettings.Load();
    const std::string folder = testenv::MakeTempDir("netrec") + "/";
    theSettings.SetSavePath(folder);
    theSettings.savepath = folder;
    theSettings.fps = kFps;
    theSettings.ssdevdlg = 0;
    theSettings.rinterval = 0;
    EXPECT_TRUE(NetCameraList::Save(theSettings, cameras));
    return folder;
}

// Device entries for n cameras from enumeration index first on.
DeviceList Devices(int first, int n)
{
    DeviceList list;
    for (int i = first; i < first + n; ++i)
        list.push_back(DeviceEntry{i, 320, 240, "camera " + std::to_string(i)});
    return list;
}

std::set<std::string> AvisIn(const std::string& folder)
{
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().extension() == ".avi")
            out.insert(e.path().string());
    return out;
}

CPreviewCell* Cell(size_t k) { return g_previewCells && k < g_previewCells->size() ? (*g_previewCells)[k] : nullptr; }

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stops the run and checks every file: it plays whole and its playing time is the wall time
// from its first frame to the stop, within 2 %.
void StopAndCheckFiles(EngineTestHost& host, const std::string& folder, size_t expectedFiles)
{
    std::vector<int64_t> firstMs;
    for (CameraChannel* ch : g_channels)
        firstMs.push_back(ch->firstFrameMs.load());
    const int64_t stopMs = SteadyMs();
    ASSERT_TRUE(host.StopAndWait());
    const std::set<std::string> files = AvisIn(folder);
    ASSERT_EQ(files.size(), expectedFiles);
    for (const std::string& f : files) {
        const size_t hash = f.rfind(" #");
        const int k = std::stoi(f.substr(hash + 2)) - 1 - static_cast<int>(firstMs.size() - expectedFiles);
        int frames = 0;
        std::string problem;
        EXPECT_TRUE(testenv::AviPlaysWhole(f, &frames, &problem)) << f << ": " << problem;
        ASSERT_GE(k, 0);
        ASSERT_LT(static_cast<size_t>(k), firstMs.size());
        const double wall = (stopMs - firstMs[static_cast<size_t>(k)]) / 1000.0;
        const double played = static_cast<double>(frames) / kFps;
        // Within 2 %, and never stricter than the one frame a file may run long by at the stop.
        EXPECT_NEAR(played, wall, std::max(wall * 0.02, 1.0 / kFps)) << f;
    }
}

}  // namespace

TEST(NetCameraRecording, RtspAndHttpBesideDemoRecordInRealTimeThroughAnOutage)
{
    testenv::DemoCameras demo("1");
    auto rtsp = std::make_unique<RtspServerProcess>(std::vector<std::string>{"--size", "320x240", "--fps", "10"});
    ASSERT_GT(rtsp->Port(), 0);
    const int port = rtsp->Port();
    MjpegServer mjpeg(10, 320, 240);
    ASSERT_TRUE(mjpeg.Start());
    const std::string folder = Prepare({{"RTSP", rtsp->Url()}, {"HTTP", mjpeg.Url()}});
    const int first = CCameraDS().CountDevices() - 3;  // after any real camera
    EngineTestHost host;
    host.StartMonitoring(Devices(first, 3));
    ASSERT_TRUE(host.WaitRecording());
    for (size_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(testenv::WaitFor([k] { return !Cell(k)->IsSignalLost(); })) << k;
        if (k < 2) {
            EXPECT_EQ(g_channels[k]->width, 320) << k;  // the size the stream has
        }
    }
    testenv::Pump(3000);

    // The RTSP server goes away for 5 s: the cell says so, the others go on.
    rtsp.reset();
    const int64_t downMs = SteadyMs();
    ASSERT_TRUE(testenv::WaitFor([] { return Cell(0)->IsSignalLost(); }, 30000));
    EXPECT_FALSE(Cell(0)->SignalLostTime().isEmpty());
    EXPECT_FALSE(Cell(1)->IsSignalLost());
    const std::string file = g_channels[0]->CurrentFileName();
    testenv::Pump(static_cast<int>(std::max<int64_t>(0, 5000 - (SteadyMs() - downMs))));
    rtsp = std::make_unique<RtspServerProcess>(std::vector<std::string>{"--size", "320x240", "--fps", "10"}, port);
    ASSERT_EQ(rtsp->Port(), port);
    ASSERT_TRUE(testenv::WaitFor([] { return !Cell(0)->IsSignalLost(); }, 60000));
    EXPECT_GE(g_channels[0]->feed->Reopens(), 1);
    EXPECT_EQ(g_channels[0]->CurrentFileName(), file);  // the same recording goes on
    const int64_t written = g_channels[0]->framesWritten.load();
    testenv::Pump(2000);
    EXPECT_GT(g_channels[0]->framesWritten.load(), written);
    StopAndCheckFiles(host, folder, 3);
}

TEST(NetCameraRecording, DeadAndLateCamerasAreRetriedWithoutHoldingUpTheStop)
{
    testenv::DemoCameras none(nullptr);
    // Takes connections and never answers.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string silent = "rtsp://viewer:secret-9q@127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/cam";
    // A camera that is off at the start of the run.
    MjpegServer late(10, 320, 240);
    ASSERT_TRUE(late.Start());
    late.Stop();

    const std::string folder = Prepare({{"", silent}, {"Late", late.Url()}});
    const int first = CCameraDS().CountDevices() - 2;
    EngineTestHost host;
    host.StartMonitoring(Devices(first, 2));
    // Neither opened: both record no-signal frames at the asked size meanwhile.
    ASSERT_TRUE(host.WaitRecording(60000));
    for (size_t k = 0; k < 2; ++k) {
        ASSERT_TRUE(testenv::WaitFor([k] { return Cell(k)->IsSignalLost(); })) << k;
        EXPECT_EQ(g_channels[k]->recordState.load(), CameraChannel::Recording) << k;
    }
    testenv::Pump(50);
    EXPECT_EQ(host.status->GetText(1).indexOf("secret-9q"), -1);

    // Each cell says why its camera gives nothing.
    EXPECT_TRUE(testenv::WaitFor([] { return Cell(0)->SignalLostTime().contains("连上了，但没有收到画面"); }, 30000))
        << Cell(0)->SignalLostTime().toStdString();
    EXPECT_TRUE(testenv::WaitFor([] { return Cell(1)->SignalLostTime().contains("无法连接：摄像头拒绝了连接"); }))
        << Cell(1)->SignalLostTime().toStdString();

    ASSERT_TRUE(late.Start());
    ASSERT_TRUE(testenv::WaitFor([] { return !Cell(1)->IsSignalLost(); }, 60000));
    EXPECT_GE(g_channels[1]->feed->Reopens(), 1);
    EXPECT_TRUE(Cell(0)->IsSignalLost());
    const int64_t written = g_channels[1]->framesWritten.load();
    testenv::Pump(2000);
    EXPECT_GT(g_channels[1]->framesWritten.load(), written);
    // The stop waits at most for the open of the silent camera that is under way.
    StopAndCheckFiles(host, folder, 2);
    ::close(fd);
}

TEST(NetCameraRecording, ASilentCameraDoesNotHoldUpALiveOne)
{
    testenv::DemoCameras none(nullptr);
    loopback::Staller silent;  // takes the connection, never answers
    RtspServerProcess rtsp({"--size", "320x240", "--fps", "10"});
    ASSERT_GT(rtsp.Port(), 0);
    const std::string silentUrl = "rtsp://127.0.0.1:" + silent.Url("").substr(17) + "/cam";
    const std::string folder = Prepare({{"Silent", silentUrl}, {"Live", rtsp.Url()}});
    const int first = CCameraDS().CountDevices() - 2;
    EngineTestHost host;
    host.StartMonitoring(Devices(first, 2));
    // The live camera records while the silent one's open still waits for an answer (cameras
    // opened one after another would start it only when that open had given up).
    ASSERT_TRUE(testenv::WaitFor([] { return g_channels.size() == 2 && g_channels[1]->framesWritten.load() > 0 &&
                                             !Cell(1)->IsSignalLost(); }, 60000));
    EXPECT_EQ(g_channels[0]->feed->Failure(), NetFailure::None);
    EXPECT_EQ(g_channels[1]->width, 320);  // the live camera records at its own size
    EXPECT_EQ(silent.Accepted(), 1);
    ASSERT_TRUE(host.StopAndWait());
}

TEST(NetCameraRecording, AStopWhileCamerasOpenEndsTheOpensAndStartsNoRecording)
{
    testenv::DemoCameras none(nullptr);
    std::vector<std::unique_ptr<loopback::Staller>> silent;
    std::vector<NetCamera> cameras;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(std::make_unique<loopback::Staller>());
        cameras.push_back({"Silent " + std::to_string(i), "rtsp://127.0.0.1:" + silent.back()->Url("").substr(17) + "/cam"});
    }
    const std::string folder = Prepare(cameras);
    const int first = CCameraDS().CountDevices() - 4;
    EngineTestHost host;
    host.StartMonitoring(Devices(first, 4));
    // Every camera's open is under way.
    ASSERT_TRUE(testenv::WaitFor([&] {
        return std::all_of(silent.begin(), silent.end(), [](const auto& s) { return s->Accepted() >= 1; });
    }));
    const int64_t stopMs = SteadyMs();
    ASSERT_TRUE(host.StopAndWait());
    std::printf("stop while 4 cameras opened: %lld ms\n", static_cast<long long>(SteadyMs() - stopMs));
    // Nothing was recorded after the stop: no camera went on to open its file.
    EXPECT_TRUE(AvisIn(folder).empty());
    // And no camera tried again.
    for (const auto& s : silent)
        EXPECT_EQ(s->Accepted(), 1);
}

TEST(NetCameraRecording, TheCellAndTheStatusLineSayWhyACameraFails)
{
    testenv::DemoCameras none(nullptr);
    RtspServerProcess rtsp({"--size", "320x240", "--fps", "10", "--user", "viewer", "--password", "secret-4x"});
    ASSERT_GT(rtsp.Port(), 0);
    const std::string folder = Prepare({{"Wrong password", rtsp.Url("/cam", "viewer:wrong-4x")},
                                        {"Wrong path", rtsp.Url("/elsewhere", "viewer:secret-4x")}});
    const int first = CCameraDS().CountDevices() - 2;
    EngineTestHost host;
    host.StartMonitoring(Devices(first, 2));
    const char* reasons[] = {"用户名或密码错误", "地址不存在"};
    for (size_t k = 0; k < 2; ++k)
        EXPECT_TRUE(testenv::WaitFor([&] { return Cell(k)->SignalLostTime().contains(reasons[k]); }, 30000))
            << k << ": " << Cell(k)->SignalLostTime().toStdString();
    EXPECT_TRUE(testenv::WaitFor([&] {
        const QString status = host.status->GetText(1);
        return status.contains(reasons[0]) || status.contains(reasons[1]);
    })) << host.status->GetText(1).toStdString();
    const QString status = host.status->GetText(1);
    EXPECT_EQ(status.indexOf("secret-4x"), -1);
    EXPECT_EQ(status.indexOf("wrong-4x"), -1);
    ASSERT_TRUE(host.StopAndWait());
}
