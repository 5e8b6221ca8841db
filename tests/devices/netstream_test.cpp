// A network camera's stream read with FFmpeg, against the RTSP and HTTP MJPEG servers of the tests
// on loopback: every codec and slow frame rates open, a change of size goes on with the new
// pictures, a stop ends a waiting open or read, and a failure says why.
#include "devices/NetStream.h"

#include "online/LoopbackServer.h"
#include "support/FrameCounter.h"
#include "support/HangGuard.h"
#include "support/MjpegServer.h"
#include "support/RtspServerProcess.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <thread>
#include <tuple>

using testenv::WithHangGuard;
using testnet::MjpegServer;
using testnet::ReadFrameCounter;
using testnet::RtspServerProcess;

namespace {

constexpr int kOpenMs = 5000;
constexpr int kReadMs = 5000;


struct Read {
    cv::Size size;
    int counter = -1;
};

// Up to n pictures of an open stream (fewer when it fails).
std::vector<Read> ReadPictures(NetStream& stream, int n)
{
    std::vector<Read> out;
    cv::Mat bgr;
    while (static_cast<int>(out.size()) < n && stream.Next(kReadMs) && stream.Picture(bgr))
        out.push_back({bgr.size(), ReadFrameCounter(bgr)});
    return out;
}

}  // namespace

TEST(NetStream, EveryCodecAndSlowFrameRatesOpenAndGiveNewPictures)
{
    struct Case {
        std::vector<std::string> server;
        cv::Size size;
    } cases[] = {
        {{"--codec", "h264", "--fps", "1", "--size", "320x240"}, {320, 240}},
        {{"--codec", "h264", "--fps", "5", "--size", "640x360"}, {640, 360}},
        {{"--codec", "h265", "--fps", "3", "--size", "320x240"}, {320, 240}},
        {{"--codec", "mjpeg", "--fps", "2", "--size", "352x288"}, {352, 288}},
        {{"--codec", "h264", "--fps", "25", "--size", "640x480"}, {640, 480}},
    };
    for (const Case& c : cases) {
        RtspServerProcess server(c.server);
        ASSERT_GT(server.Port(), 0);
        NetStream stream;
        ASSERT_TRUE(WithHangGuard([&] { return stream.Open(server.Url(), kOpenMs); })) << c.server[1] << " " << c.server[3]
                                                                                        << " " << NetFailureText(stream.Failure());
        const std::vector<Read> got = WithHangGuard([&] { return ReadPictures(stream, 3); });
        ASSERT_EQ(got.size(), 3u) << c.server[1] << " " << c.server[3];
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].size, c.size) << c.server[1];
            EXPECT_GE(got[i].counter, 0) << c.server[1] << " picture " << i;
            if (i > 0)
                EXPECT_GT(got[i].counter, got[i - 1].counter) << c.server[1] << " picture " << i;
        }
    }
    MjpegServer http(2, 320, 240);
    ASSERT_TRUE(http.Start());
    NetStream stream;
    ASSERT_TRUE(WithHangGuard([&] { return stream.Open(http.Url(), kOpenMs); }));
    EXPECT_EQ(WithHangGuard([&] { return ReadPictures(stream, 3); }).size(), 3u);
}

TEST(NetStream, ASizeChangeInTheStreamGoesOnWithTheNewPictures)
{
    const std::pair<std::string, std::string> changes[] = {{"640x480", "1280x720"}, {"1280x720", "640x480"}};
    for (const auto& [from, to] : changes) {
        RtspServerProcess server({"--size", from, "--fps", "10", "--switch-size", to, "--switch-after", "2"});
        ASSERT_GT(server.Port(), 0);
        NetStream stream;
        ASSERT_TRUE(WithHangGuard([&] { return stream.Open(server.Url(), kOpenMs); })) << from;
        // Until ten pictures of the new size came (the change is 2 s, some 20 pictures, in).
        std::vector<Read> after;
        std::vector<Read> all = WithHangGuard([&] {
            std::vector<Read> out;
            cv::Mat bgr;
            int newSize = 0;
            while (newSize < 10 && out.size() < 200 && stream.Next(kReadMs) && stream.Picture(bgr)) {
                out.push_back({bgr.size(), ReadFrameCounter(bgr)});
                newSize += bgr.cols == std::stoi(to) ? 1 : 0;
            }
            return out;
        });
        for (const Read& r : all)
            if (r.size.width == std::stoi(to))
                after.push_back(r);
        ASSERT_EQ(after.size(), 10u) << from << " -> " << to;
        // Whole, new pictures: each one readable and later than the one before.
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_GE(after[i].counter, 0) << from << " -> " << to << " picture " << i;
            if (i > 0)
                EXPECT_GT(after[i].counter, after[i - 1].counter) << from << " -> " << to;
        }
        EXPECT_GT(after.front().counter, all.front().counter);
    }
}

TEST(NetStream, AStopEndsAWaitingOpenAndAWaitingRead)
{
    loopback::Staller silent;  // accepts, never answers
    std::atomic<bool> stop{false};
    NetStream opening([&] { return stop.load(); });
    auto raise = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    };
    // Time limits far beyond any wait of the test: only the stop can end these calls.
    std::thread raiser(raise);
    EXPECT_FALSE(WithHangGuard([&] { return opening.Open(silent.Url("/v"), 600000); }));
    raiser.join();
    EXPECT_EQ(opening.Failure(), NetFailure::Stopped);
    EXPECT_EQ(NetFailureText(NetFailure::Stopped), "");

    stop = false;
    MjpegServer http(10, 320, 240);
    ASSERT_TRUE(http.Start());
    NetStream reading([&] { return stop.load(); });
    ASSERT_TRUE(WithHangGuard([&] { return reading.Open(http.Url(), kOpenMs); }));
    http.Stop();  // the connection closes: the read fails as lost, not stopped
    EXPECT_FALSE(WithHangGuard([&] { return ReadPictures(reading, 100).size() == 100; }));
    EXPECT_EQ(reading.Failure(), NetFailure::Lost);

    RtspServerProcess quiet({"--fps", "1"});
    ASSERT_GT(quiet.Port(), 0);
    NetStream slow([&] { return stop.load(); });
    ASSERT_TRUE(WithHangGuard([&] { return slow.Open(quiet.Url(), kOpenMs); }));
    // At one picture a second, the reads wait most of the time: the stop ends one that waits.
    std::thread raiser2(raise);
    EXPECT_FALSE(WithHangGuard([&] {
        for (int i = 0; i < 10; ++i)
            if (!slow.Next(600000))
                return false;
        return true;
    }));
    raiser2.join();
    EXPECT_EQ(slow.Failure(), NetFailure::Stopped);
}

TEST(NetStream, AFailureSaysWhy)
{
    RtspServerProcess rtsp({"--size", "320x240", "--fps", "10", "--user", "viewer", "--password", "secret"});
    ASSERT_GT(rtsp.Port(), 0);
    MjpegServer http(10, 320, 240);
    ASSERT_TRUE(http.Start());
    loopback::Staller silent;
    struct Case {
        std::string url;
        NetFailure failure;
        std::string text;
    } cases[] = {
        {rtsp.Url("/cam", "viewer:secret"), NetFailure::None, ""},
        {rtsp.Url("/cam", "viewer:wrong"), NetFailure::Unauthorized, "用户名或密码错误"},
        {rtsp.Url("/cam"), NetFailure::Unauthorized, "用户名或密码错误"},
        {rtsp.Url("/elsewhere", "viewer:secret"), NetFailure::NotFound, "地址不存在"},
        {http.Url("/elsewhere"), NetFailure::NotFound, "地址不存在"},
        {loopback::RefusingUrl("/v"), NetFailure::Refused, "无法连接：摄像头拒绝了连接"},
        {"rtsp://camera.invalid/live", NetFailure::NoSuchHost, "找不到主机"},
        {silent.Url("/v"), NetFailure::NoPicture, "连上了，但没有收到画面"},
        {"ftp://127.0.0.1/v", NetFailure::BadAddress, "地址无效"},
    };
    for (const Case& c : cases) {
        NetStream stream;
        EXPECT_EQ(WithHangGuard([&] { return stream.Open(c.url, kOpenMs); }), c.failure == NetFailure::None) << c.text;
        EXPECT_EQ(stream.Failure(), c.failure) << c.url;
        EXPECT_EQ(NetFailureText(stream.Failure()), c.text) << c.url;
    }
}

TEST(NetStream, DecodesOnlyWhatIsAskedAndKnowsTheSizeWithoutDecoding)
{
    // Ten pictures a second, a key picture each second; the size changes 7 s in.
    RtspServerProcess server({"--size", "320x240", "--fps", "10", "--switch-size", "480x272", "--switch-after", "7"});
    ASSERT_GT(server.Port(), 0);
    NetStream stream;
    int packets = 0;
    stream.SetPacketTap([&](const AVPacket&, const NetPacketInfo& info) { packets += info.audio ? 0 : 1; });
    ASSERT_TRUE(WithHangGuard([&] { return stream.Open(server.Url(), kOpenMs); }));
    EXPECT_EQ(stream.StreamSize(), cv::Size(320, 240));
    // Counted per step: packets read, pictures given, pictures decoded.
    auto run = [&](PictureNeed need, int reads) {
        stream.SetDecoding(need);
        const int packets0 = packets;
        const int64_t decoded0 = stream.Decoded();
        int pictures = 0;
        for (int i = 0; i < reads && stream.Next(kReadMs); ++i) {
            cv::Mat bgr;
            if (stream.HasPicture()) {
                EXPECT_TRUE(stream.Picture(bgr));
                EXPECT_GE(ReadFrameCounter(bgr), 0);
                ++pictures;
            } else {
                EXPECT_FALSE(stream.Picture(bgr));
            }
        }
        return std::tuple<int, int, int64_t>(packets - packets0, pictures, stream.Decoded() - decoded0);
    };
    WithHangGuard([&] {
        stream.Next(kReadMs);  // the open's picture
        // Nothing decoded: every packet still comes, none is a picture.
        auto [p0, pic0, dec0] = run(PictureNeed::None, 20);
        EXPECT_GE(p0, 20);
        EXPECT_EQ(pic0, 0);
        EXPECT_EQ(dec0, 0);
        // Key pictures alone: about one a second.
        auto [p1, pic1, dec1] = run(PictureNeed::KeyFrames, 30);
        EXPECT_GE(pic1, 2);
        EXPECT_LE(pic1, 4);
        EXPECT_EQ(dec1, pic1);
        // The size change is seen in the key pictures' parameters without decoding them.
        stream.SetDecoding(PictureNeed::None);
        for (int i = 0; i < 100 && stream.StreamSize() != cv::Size(480, 272) && stream.Next(kReadMs); ++i) {
        }
        EXPECT_EQ(stream.StreamSize(), cv::Size(480, 272));
        EXPECT_EQ(stream.DecodedSize(), cv::Size(320, 240));
        // Every picture again, from the next key picture on.
        auto [p2, pic2, dec2] = run(PictureNeed::All, 40);
        EXPECT_GE(pic2, 25);
        cv::Mat bgr;
        EXPECT_TRUE(stream.Next(kReadMs) && stream.HasPicture() && stream.Picture(bgr));
        EXPECT_EQ(bgr.size(), cv::Size(480, 272));
        // Made smaller for a small use, in proportion.
        EXPECT_TRUE(stream.Picture(bgr, cv::Size(120, 90)));
        EXPECT_EQ(bgr.size(), cv::Size(120, 68));
        return 0;
    });
}

TEST(KeyPictureSize, JpegFrameHeadersAreFoundPastOtherSegments)
{
    cv::Mat img(90, 170, CV_8UC3, cv::Scalar(1, 2, 3));
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", img, jpeg));
    EXPECT_EQ(JpegPictureSize(jpeg.data(), jpeg.size()), cv::Size(170, 90));
    // Cut before the frame header, or not a JPEG at all: no size.
    const std::vector<unsigned char> cases[] = {
        {jpeg.begin(), jpeg.begin() + 20},
        {0x00, 0x01, 0x02, 0x03, 0x04},
        {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(JpegPictureSize(c.data(), c.size()).empty()) << c.size();
}

TEST(KeyPictureSize, SequenceParameterSetsAreTheUnitsBeforeThePicture)
{
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* what;
        bool hevc;
        Bytes packet;
        Bytes sets;
    };
    const Case cases[] = {
        {"H.264 SPS, PPS, IDR with four-byte start codes", false,
         {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1f, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88, 0x84},
         {0, 0, 1, 0x67, 0x42, 0x00, 0x1f}},
        {"H.264 AUD and SEI first, three-byte start codes", false,
         {0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x06, 0x05, 0, 0, 1, 0x67, 0x4d, 0, 0, 1, 0x68, 0xee, 0, 0, 1, 0x65, 0x11},
         {0, 0, 1, 0x67, 0x4d}},
        {"H.264 picture without parameter sets", false, {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}, {}},
        {"an SPS after the picture is not looked at", false,
         {0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x67, 0x42}, {}},
        {"H.265 VPS, SPS, PPS, IDR", true,
         {0, 0, 0, 1, 0x40, 0x01, 0x0c, 0, 0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 0, 1, 0x44, 0x01, 0xc1, 0, 0, 0, 1,
          0x26, 0x01, 0xaf},
         {0, 0, 1, 0x40, 0x01, 0x0c, 0, 0, 1, 0x42, 0x01, 0x01}},
        {"length-prefixed, not Annex B", false, {0, 0, 0, 5, 0x67, 0x42, 0x00, 0x1f, 0x00}, {}},
        {"too short", false, {0, 0, 1}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SequenceParameterSets(c.packet.data(), c.packet.size(), c.hevc), c.sets) << c.what;
}
