// A channel's camera reader on its own: the growing pause between tries, the no-signal picture,
// a camera that delivers and one that does not open.
#include "engine/ChannelSource.h"
#include "support/RtspServerProcess.h"
#include "support/TestEnv.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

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

// The gate in front of the decoding, fed with made-up arrival times: how many of a source's
// pictures it lets through, and that it neither starves an exact-rate source nor bursts after a gap.
TEST(FrameRateGate, TakesAboutTheAskedRateSpreadOverTheSourcesPictures)
{
    struct Case {
        const char* what;
        double fps;          // asked
        int periodMs;        // the source's
        int jitterMs;        // each arrival moves by up to this, alternately early and late
        int seconds;
        int expectLow, expectHigh;  // pictures let through
    } cases[] = {
        {"25 a second, 8 asked", 8, 40, 0, 10, 79, 81},
        {"25 a second with jitter, 8 asked", 8, 40, 8, 10, 79, 81},
        {"30 a second, 25 asked", 25, 33, 0, 10, 249, 251},
        {"the asked rate itself, jittering: every picture", 8, 125, 25, 10, 80, 80},
        {"slower than asked: every picture", 25, 100, 10, 10, 100, 100},
        {"nothing asked: every picture", 0, 40, 0, 10, 250, 250},
    };
    for (const Case& c : cases) {
        FrameRateGate gate(c.fps);
        int taken = 0;
        int64_t lastTaken = -1, shortest = INT64_MAX;
        const int count = c.seconds * 1000 / c.periodMs;
        for (int i = 0; i < count; ++i) {
            const int64_t t = 100000 + int64_t(i) * c.periodMs + (i % 2 ? c.jitterMs : -c.jitterMs);
            if (gate.Take(t)) {
                ++taken;
                if (lastTaken >= 0)
                    shortest = std::min(shortest, t - lastTaken);
                lastTaken = t;
            }
        }
        EXPECT_GE(taken, c.expectLow) << c.what;
        EXPECT_LE(taken, c.expectHigh) << c.what;
        if (c.fps > 0 && c.periodMs < 1000 / c.fps) {  // thinned: never two pictures close together
            EXPECT_GE(shortest, int64_t(1000 / c.fps / 2)) << c.what;
        }
    }
}

TEST(FrameRateGate, AfterAGapGoesOnAtTheRateWithoutCatchingUp)
{
    FrameRateGate gate(8);
    int64_t t = 5000;
    for (; t < 7000; t += 40)
        gate.Take(t);
    t += 3000;  // the camera stalled for three seconds
    int taken = 0;
    for (const int64_t end = t + 1000; t < end; t += 40)
        taken += gate.Take(t) ? 1 : 0;
    EXPECT_GE(taken, 7);
    EXPECT_LE(taken, 9);
}

// A demo camera asked for a frame rate runs at it: the capture reports it, and the pictures'
// own time stamps (not the clock of this machine) step by one period.
TEST(ChannelSource, DemoCameraRunsAtTheAskedRate)
{
    CameraSource demo;
    demo.kind = CameraSource::Demo;
    demo.demoNumber = 1;
    demo.target = CCameraDS::DemoCameraPipeline(1);
    demo.apiPreference = cv::CAP_GSTREAMER;
    for (int fps : {5, 8, 25}) {
        cv::VideoCapture cap;
        ASSERT_TRUE(OpenCameraCapture(cap, demo, cv::Size(160, 120), fps)) << fps;
        EXPECT_DOUBLE_EQ(cap.get(cv::CAP_PROP_FPS), fps);
        // The smallest step of the time stamps: a picture dropped on a busy machine only makes a
        // step longer.
        double previous = -1, smallest = 1e9;
        cv::Mat frame;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(cap.read(frame)) << fps;
            const double ms = cap.get(cv::CAP_PROP_POS_MSEC);
            if (previous >= 0)
                smallest = std::min(smallest, ms - previous);
            previous = ms;
        }
        EXPECT_NEAR(smallest, 1000.0 / fps, 1.0) << fps;
    }
    ChannelSource source(demo, cv::Size(160, 120), 8);
    ASSERT_TRUE(source.OpenNow());
    EXPECT_DOUBLE_EQ(source.SourceFps(), 8);
}

// The reader hands over what the gate lets through and counts what it grabbed; the worker's wait
// returns with a picture, and a stop ends a wait at once.
TEST(ChannelSource, WaitTakeReturnsPicturesAndEndsAtTheStop)
{
    CameraSource demo;
    demo.kind = CameraSource::Demo;
    demo.demoNumber = 2;
    demo.target = CCameraDS::DemoCameraPipeline(2);
    demo.apiPreference = cv::CAP_GSTREAMER;
    ChannelSource source(demo, cv::Size(160, 120), 10);
    ASSERT_TRUE(source.OpenNow());
    ASSERT_TRUE(source.Start());
    cv::Mat frame;
    ASSERT_TRUE(testenv::WaitFor([&] { return source.WaitTake(frame, 50); }));
    EXPECT_EQ(frame.size(), cv::Size(160, 120));
    EXPECT_GE(source.Grabbed(), source.Handed());
    EXPECT_GE(source.Handed(), 1);
    source.RequestStop();
    // Nothing more comes once the reader has ended; the wait does not hold a stopped source.
    source.Stop();
    cv::Mat none;
    while (source.WaitTake(none, 0)) {
    }
    EXPECT_FALSE(source.WaitTake(none, 60000));
}

TEST(ChannelSource, ReaderRestsLongerUnlessEveryPictureIsDecoded)
{
    struct Case {
        PictureNeed need;
        bool cameraTime;
        int restMs;
    };
    const Case cases[] = {
        {PictureNeed::None, true, ChannelSource::kRestRecordingMs},
        {PictureNeed::KeyFrames, true, ChannelSource::kRestRecordingMs},
        {PictureNeed::All, true, ChannelSource::kRestDecodingMs},
        // Times made up from the arrival (HTTP MJPEG): read as they come, or they would bunch.
        {PictureNeed::None, false, 0},
        {PictureNeed::All, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChannelSource::RestMs(c.need, c.cameraTime), c.restMs)
            << static_cast<int>(c.need) << " " << c.cameraTime;
    EXPECT_GT(ChannelSource::kRestRecordingMs, ChannelSource::kRestDecodingMs);
}

// A copied RTSP camera whose pictures nobody looks at: its reader reads in bursts after resting,
// loses no packet for it, and the packets of a burst keep the moments the camera's time stamps
// give them instead of the moment they were read.
TEST(ChannelSource, CopiedCameraIsReadInBurstsThatKeepTheCamerasTimes)
{
    testnet::RtspServerProcess server({"--size", "320x240", "--fps", "25"});
    ASSERT_GT(server.Port(), 0);
    CameraSource camera;
    camera.kind = CameraSource::Network;
    camera.target = server.Url();
    ChannelSource source(camera, cv::Size());
    CopiedPackets* copies = source.CopyPackets();
    ASSERT_NE(copies, nullptr);
    source.SetNeed(PictureNeed::None);
    ASSERT_TRUE(source.OpenNow());
    ASSERT_TRUE(source.Start());
    std::vector<CopiedPackets::Item> items;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        copies->TakeAll(items);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    source.Stop();
    copies->TakeAll(items);
    std::vector<CopiedPackets::Item> video;
    for (const auto& item : items)
        if (!item.audio)
            video.push_back(item);
    ASSERT_GE(video.size(), 50u);
    CopiedPackets::Streams streams;
    ASSERT_TRUE(copies->Parameters(video.front().connection, streams));
    const double tb = av_q2d(streams.videoTimeBase);
    auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    int rests = 0, burstsChecked = 0;
    size_t burstBegin = 0;
    for (size_t i = 1; i <= video.size(); ++i) {
        ASSERT_TRUE(i == video.size() || video[i].packet->pts > video[i - 1].packet->pts) << i;
        // No picture lost: no step of the camera's clock more than twice a picture's (40 ms).
        if (i < video.size())
            EXPECT_LT((video[i].packet->pts - video[i - 1].packet->pts) * tb, 0.080) << i;
        const bool sameBurst = i < video.size() && ms(video[i].arrival - video[i - 1].arrival) < 15;
        if (i < video.size() && ms(video[i].arrival - video[i - 1].arrival) >= 250)
            ++rests;
        if (sameBurst)
            continue;
        // A burst of 4 pictures or more, once the stream's timing is known: its pictures were
        // taken as far apart as their time stamps say, though they were read together.
        const auto& first = video[burstBegin];
        const auto& last = video[i - 1];
        if (i - burstBegin >= 4 && ms(first.arrival - start) > 1500) {
            const double ptsMs = (last.packet->pts - first.packet->pts) * tb * 1000;
            EXPECT_GE(ms(last.taken - first.taken), 0.5 * ptsMs) << "burst at " << burstBegin;
            ++burstsChecked;
        }
        burstBegin = i;
    }
    EXPECT_GE(rests, 3);
    EXPECT_GE(burstsChecked, 2);
    CopiedPackets::Release(items);
}
