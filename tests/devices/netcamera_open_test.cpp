#include "devices/CameraDS.h"
#include "devices/NetCameraTest.h"
#include "online/LoopbackServer.h"
#include "settings/NetCameraList.h"
#include "settings/SettingsStore.h"
#include "support/HangGuard.h"
#include "support/MjpegServer.h"
#include "support/RtspServerProcess.h"
#include "support/TestEnv.h"

#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

using testenv::WithHangGuard;
using testnet::MjpegServer;
using testnet::RtspServerProcess;

namespace {

// Credentials that must never be printed.
const std::string kUser = "wardexviewer";
const std::string kPassword = "pw-7f3a9c";


// Frames read from an open capture until n arrived or 50 reads were made.
std::vector<cv::Mat> ReadFrames(cv::VideoCapture& cap, int n)
{
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 50 && static_cast<int>(frames.size()) < n; ++i) {
        cv::Mat f;
        if (cap.read(f) && !f.empty())
            frames.push_back(f.clone());
    }
    return frames;
}

// Everything written to stdout and stderr (the descriptors, so libraries are caught too)
// between construction and Text().
class OutputCapture {
public:
    OutputCapture() : m_path(testenv::MakeTempDir("out") + "/output.txt")
    {
        std::fflush(stdout);
        std::fflush(stderr);
        std::cout.flush();
        std::cerr.flush();
        m_savedOut = dup(1);
        m_savedErr = dup(2);
        int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    ~OutputCapture() { Restore(); }
    std::string Text()
    {
        Restore();
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    void Restore()
    {
        if (m_savedOut < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        std::cout.flush();
        std::cerr.flush();
        dup2(m_savedOut, 1);
        dup2(m_savedErr, 2);
        close(m_savedOut);
        close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }
    std::string m_path;
    int m_savedOut = -1, m_savedErr = -1;
};

// "127.0.0.1:<port>" of a loopback address.
std::string HostPort(const std::string& url)
{
    const size_t start = url.find("://") + 3;
    return url.substr(start, url.find('/', start) - start);
}

// Multipart MJPEG answer with `frames` pictures of 320x240, after which the sender goes silent.
std::string MjpegThenSilence(int frames)
{
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", cv::Mat(240, 320, CV_8UC3, cv::Scalar(30, 120, 60)), jpeg);
    std::string out = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n";
    for (int i = 0; i < frames; ++i)
        out += "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n" +
               std::string(jpeg.begin(), jpeg.end()) + "\r\n";
    return out;
}

// RTSP over TCP for the whole test program, as the program itself sets it at start.
struct RtspOverTcp : ::testing::Environment {
    void SetUp() override { PrepareNetworkCameraCapture(); }
};
const auto* const kRtspOverTcp = ::testing::AddGlobalTestEnvironment(new RtspOverTcp);

}  // namespace

TEST(NetCameraOpen, RtspAndMjpegCamerasDeliverFramesByTheirIndex)
{
    testenv::FreshHome();
    theSettings.Load();
    testenv::DemoCameras none(nullptr);
    RtspServerProcess rtsp({"--size", "320x240", "--fps", "10"});
    ASSERT_GT(rtsp.Port(), 0);
    RtspServerProcess locked({"--size", "176x144", "--fps", "10", "--user", kUser, "--password", "p@ss:w/rd"});
    ASSERT_GT(locked.Port(), 0);
    MjpegServer mjpeg(10, 352, 288);
    ASSERT_TRUE(mjpeg.Start());
    ASSERT_TRUE(NetCameraList::Save(theSettings, {{"RTSP", rtsp.Url()},
                                                  {"MJPEG", mjpeg.Url()},
                                                  {"Locked", locked.Url("/cam", kUser + ":p%40ss%3Aw%2Frd")},
                                                  {"Wrong password", locked.Url("/cam", kUser + ":nope")}}));
    const int first = CCameraDS().CountDevices() - 4;  // after any real camera
    const cv::Size expected[] = {{320, 240}, {352, 288}, {176, 144}};
    for (int i = 0; i < 3; ++i) {
        cv::VideoCapture cap;
        ASSERT_TRUE(WithHangGuard([&] { return OpenCameraCapture(cap, first + i); })) << i;
        const std::vector<cv::Mat> frames = ReadFrames(cap, 5);
        ASSERT_EQ(frames.size(), 5u) << i;
        for (const cv::Mat& f : frames)
            EXPECT_EQ(f.size(), expected[i]) << i;
        EXPECT_EQ(frames[0].type(), CV_8UC3);
    }
    cv::VideoCapture refused;
    EXPECT_FALSE(WithHangGuard([&] { return OpenCameraCapture(refused, first + 3); }));
    EXPECT_FALSE(refused.isOpened());
}

TEST(NetCameraOpen, RtspGoesOverTcpUnlessTheUserChoseOtherwise)
{
    ASSERT_STREQ(std::getenv("OPENCV_FFMPEG_CAPTURE_OPTIONS"), "rtsp_transport;tcp");
    {
        // A user's own FFmpeg options stay.
        testenv::ScopedEnv own("OPENCV_FFMPEG_CAPTURE_OPTIONS", "rtsp_transport;udp");
        EXPECT_FALSE(PrepareNetworkCameraCapture());
        EXPECT_STREQ(std::getenv("OPENCV_FFMPEG_CAPTURE_OPTIONS"), "rtsp_transport;udp");
    }
    struct Case {
        const char* transport;
        bool opens;
    } cases[] = {{"tcp", true}, {"udp", false}};
    for (const Case& c : cases) {
        RtspServerProcess server({"--size", "160x120", "--fps", "10", "--transport", c.transport});
        ASSERT_GT(server.Port(), 0);
        CameraSource source;
        source.kind = CameraSource::Network;
        source.target = server.Url();
        cv::VideoCapture cap;
        EXPECT_EQ(WithHangGuard([&] { return OpenCameraCapture(cap, source); }), c.opens) << c.transport;
        if (c.opens) {
            EXPECT_EQ(ReadFrames(cap, 3).size(), 3u);
        }
    }
}

TEST(NetCameraOpen, DeadStreamsFailWithinTheTimeLimitAndPrintNoCredentials)
{
    loopback::Staller silent;                              // accepts, never answers
    loopback::Staller stalls(MjpegThenSilence(3));         // three pictures, then silence
    const std::string refusedPort = loopback::RefusingUrl("/");
    const std::string creds = kUser + ":" + kPassword + "@";
    auto source = [](const std::string& url) {
        CameraSource s;
        s.kind = CameraSource::Network;
        s.target = url;
        return s;
    };
    const std::string silentHttp = "http://" + creds + HostPort(silent.Url()) + "/video";
    const std::string silentRtsp = "rtsp://" + creds + HostPort(silent.Url()) + "/cam";
    const std::string refused = "http://" + creds + HostPort(refusedPort) + "/video";
    const std::string stalling = "http://" + creds + HostPort(stalls.Url()) + "/v";

    OutputCapture output;
    std::fprintf(stderr, "capture-check\n");
    bool openedSilentHttp = true, openedSilentRtsp = true, openedRefused = true, openedStalls = false;
    size_t framesBeforeSilence = 0;
    bool readAfterSilence = true;
    {
        cv::VideoCapture a, b, c, d;
        openedSilentHttp = WithHangGuard([&] { return OpenCameraCapture(a, source(silentHttp)); });
        openedSilentRtsp = WithHangGuard([&] { return OpenCameraCapture(b, source(silentRtsp)); });
        openedRefused = WithHangGuard([&] { return OpenCameraCapture(c, source(refused)); });
        openedStalls = WithHangGuard([&] { return OpenCameraCapture(d, source(stalling)); });
        if (openedStalls) {
            framesBeforeSilence = ReadFrames(d, 3).size();
            cv::Mat f;
            // The read after the last picture gives up at the read time limit.
            readAfterSilence = WithHangGuard([&] { return d.read(f); });
        }
    }
    const std::string printed = output.Text();
    EXPECT_FALSE(openedSilentHttp);
    EXPECT_FALSE(openedSilentRtsp);
    EXPECT_FALSE(openedRefused);
    EXPECT_TRUE(openedStalls);
    EXPECT_EQ(framesBeforeSilence, 3u);
    EXPECT_FALSE(readAfterSilence);
    EXPECT_GE(silent.Accepted(), 2);
    EXPECT_NE(printed.find("capture-check"), std::string::npos);
    EXPECT_EQ(printed.find(kUser), std::string::npos) << printed;
    EXPECT_EQ(printed.find(kPassword), std::string::npos) << printed;
}

TEST(NetCameraOpen, ConnectionTestSaysWhatHappenedWithoutTheAddress)
{
    RtspServerProcess rtsp({"--size", "320x240", "--fps", "10", "--user", kUser, "--password", kPassword});
    ASSERT_GT(rtsp.Port(), 0);
    MjpegServer mjpeg(10, 352, 288);
    ASSERT_TRUE(mjpeg.Start());
    loopback::Staller silent;
    const std::string creds = kUser + ":" + kPassword;
    struct Case {
        std::string url;
        bool ok;
        std::string message;
    } cases[] = {
        {rtsp.Url("/cam", creds), true, "连接成功，画面大小 320x240。"},
        {mjpeg.Url(), true, "连接成功，画面大小 352x288。"},
        {rtsp.Url("/cam", kUser + ":wrong"), false, "用户名或密码错误，请检查地址中的用户名和密码。"},
        {rtsp.Url("/nothing-here", creds), false, "地址不存在：摄像头上没有这个路径，请检查地址中的路径。"},
        {mjpeg.Url().substr(0, mjpeg.Url().rfind('/')) + "/nothing-here", false,
         "地址不存在：摄像头上没有这个路径，请检查地址中的路径。"},
        {"http://" + creds + "@" + HostPort(loopback::RefusingUrl()) + "/v", false,
         "摄像头拒绝了连接，请检查端口号，以及摄像头是否开启了这项服务。"},
        {"rtsp://" + creds + "@camera.invalid/live", false, "找不到地址中的主机，请检查主机名或 IP 地址。"},
        {"http://" + creds + "@" + HostPort(silent.Url()) + "/v", false, "连上了摄像头，但 5 秒内没有收到视频流。"},
        {"ftp://" + creds + "@host/v", false, "只接受以 rtsp://、rtsps://、http:// 或 https:// 开头的地址。"},
    };
    OutputCapture output;
    std::vector<NetCameraTestResult> results;
    for (const Case& c : cases)
        results.push_back(WithHangGuard([&] { return TestNetCamera(c.url); }));
    const std::string printed = output.Text();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(results[i].ok, cases[i].ok) << i;
        EXPECT_EQ(results[i].message, cases[i].message) << i;
        EXPECT_EQ(results[i].message.find(kPassword), std::string::npos);
        EXPECT_EQ(results[i].message.find(kUser), std::string::npos);
    }
    EXPECT_EQ(results[0].width, 320);
    EXPECT_EQ(results[0].height, 240);
    EXPECT_EQ(printed.find(kUser), std::string::npos) << printed;
    EXPECT_EQ(printed.find(kPassword), std::string::npos) << printed;
}
