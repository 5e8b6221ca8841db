// A channel's camera reader on its own: the growing pause between tries, the no-signal picture,
// a camera that delivers and one that does not open.
#include "engine/ChannelSource.h"
#include "support/TestEnv.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TEST(ChannelSource, PauseGrowsFromOneSecondToHalfAMinute)
{
    const struct { int before, after; } cases[] = {
        {0, 1000}, {1000, 2000}, {2000, 4000}, {4000, 8000}, {8000, 16000}, {16000, 30000}, {30000, 30000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChannelSource::NextPauseMs(c.before), c.after) << c.before;
}

TEST(ChannelSource, NoSignalPictureSaysSoInTheMiddle)
{
    const cv::Mat m = NoSignalPicture(cv::Size(320, 240));
    ASSERT_EQ(m.size(), cv::Size(320, 240));
    ASSERT_EQ(m.type(), CV_8UC3);
    // The yellow text is in the middle band; the corners stay dark grey.
    cv::Mat bgr[3];
    cv::split(m, bgr);
    const cv::Mat yellow = (bgr[2] > 200) & (bgr[1] > 150) & (bgr[0] < 120);
    EXPECT_GT(cv::countNonZero(yellow(cv::Rect(0, 80, 320, 80))), 200);
    EXPECT_EQ(cv::countNonZero(yellow(cv::Rect(0, 0, 320, 40))), 0);
    EXPECT_EQ(m.at<cv::Vec3b>(2, 2), cv::Vec3b(40, 40, 40));
    EXPECT_TRUE(NoSignalPicture(cv::Size()).empty());
}

TEST(ChannelSource, DemoCameraDeliversThroughTheReader)
{
    CameraSource demo;
    demo.kind = CameraSource::Demo;
    demo.demoNumber = 0;
    demo.target = CCameraDS::DemoCameraPipeline(0);
    demo.apiPreference = cv::CAP_GSTREAMER;
    ChannelSource source(demo, cv::Size(320, 240));
    ASSERT_TRUE(source.OpenNow());
    EXPECT_EQ(source.FrameSize(), cv::Size(320, 240));
    ASSERT_TRUE(source.Start());
    cv::Mat frame;
    ASSERT_TRUE(testenv::WaitFor([&] { return source.Take(frame); }));
    EXPECT_EQ(frame.size(), cv::Size(320, 240));
    EXPECT_FALSE(source.SignalLost());
    EXPECT_EQ(source.Reopens(), 0);
    source.Stop();
    EXPECT_TRUE(source.SignalLost());
}

TEST(ChannelSource, CameraThatDoesNotOpenIsLostAndStopsWhileItIsTried)
{
    // A loopback port that takes connections and never answers: each open waits for its limit.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    CameraSource silent;
    silent.kind = CameraSource::Network;
    silent.target = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/video";
    {
        ChannelSource source(silent, cv::Size());
        EXPECT_FALSE(source.OpenNow());
        ASSERT_TRUE(source.Start());
        EXPECT_TRUE(source.SignalLost());
        testenv::Pump(1500);  // the first retry has begun
        cv::Mat frame;
        EXPECT_FALSE(source.Take(frame));
        source.Stop();  // returns once the running open gives up
        EXPECT_EQ(source.Reopens(), 0);
    }
    ::close(fd);
}
