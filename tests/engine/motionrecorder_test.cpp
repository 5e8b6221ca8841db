// The recorder that keeps only the time around motion, fed pictures by the test in real time and
// told of motion as the analysis would tell it: a segment boundary during an event goes on in a
// new file from the next key picture, with nothing lost or doubled between the two, and a new
// file is told (for the events that point into it).
#include "engine/CameraChannel.h"
#include "engine/EngineReports.h"
#include "engine/MotionRecorderSink.h"
#include "media/AviScan.h"
#include "media/RecordingIndex.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <chrono>
#include <thread>

namespace {

class QuietReports : public EngineReports {
public:
    void StatusText(const QString&) override {}
    void RunStateText(const QString&) override {}
    void ChannelStopped(CameraChannel*) override {}
    void CameraSignal(int, const QString&, bool) override {}
    void RecordingChanged() override {}
};

int64_t WallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TEST(MotionRecorder, SegmentBoundaryDuringAnEventGoesOnInANewFileWithoutAGap)
{
    const std::string folder = testenv::MakeTempDir("segment") + "/";
    CameraChannel channel;
    channel.saveFolder = folder;
    channel.number = 3;
    channel.width = 320;
    channel.height = 240;
    channel.writerFps = 10;
    QuietReports reports;
    auto window = std::make_shared<MotionWindow>();
    std::vector<std::pair<std::string, int64_t>> told;
    MotionRecorderSink sink(channel, reports, window,
                            [&](const std::string& file, int64_t firstMs) { told.emplace_back(file, firstMs); });

    // Pictures at the recording's rate for `seconds`, a different one each time.
    int n = 0;
    auto feed = [&](double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            FramePass pass;
            pass.picture = cv::Mat(240, 320, CV_8UC3, cv::Scalar(80, 90, 100));
            cv::putText(pass.picture, std::to_string(n++), cv::Point(20, 120), cv::FONT_HERSHEY_SIMPLEX, 2,
                        cv::Scalar(255, 255, 255), 3);
            pass.fresh = true;
            pass.now = time(nullptr);
            sink.Pass(pass);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    feed(7);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(channel.CurrentFileName(), "");
    const int64_t start = WallMs() - 1000;  // the analysis reports a second late
    window->Began(start);
    feed(2);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(channel.CurrentFileName(), told[0].first);
    channel.nextSegment = time(nullptr);
    feed(2);
    const int64_t end = WallMs() - 500;
    window->Ended(end);
    feed(12);
    FramePass last;
    sink.Stop(last);
    EXPECT_EQ(channel.CurrentFileName(), "");

    ASSERT_EQ(told.size(), 2u);
    AviInfo first, second;
    ASSERT_TRUE(ReadAviInfo(told[0].first, first));
    ASSERT_TRUE(ReadAviInfo(told[1].first, second));
    EXPECT_TRUE(first.closed && second.closed);
    // The first file begins within a key picture's distance before 5 s ahead of the event; the
    // second takes on where the first ended, to 10 s after the event's end.
    EXPECT_LE(told[0].second, start - MotionRecorderSink::kBeforeMs + 150);
    EXPECT_GE(told[0].second, start - MotionRecorderSink::kBeforeMs - 1200 - 150);
    const int64_t firstEnd = told[0].second + int64_t(first.Seconds() * 1000);
    EXPECT_NEAR(double(told[1].second), double(firstEnd), 1.0);
    const int64_t secondEnd = told[1].second + int64_t(second.Seconds() * 1000);
    EXPECT_NEAR(double(secondEnd), double(end + MotionRecorderSink::kAfterMs), 150.0);
    for (const auto& [file, firstMs] : told) {
        EXPECT_EQ(ReadAviFirstFrameMs(file), firstMs);
        int frames = 0;
        std::string problem;
        EXPECT_TRUE(testenv::AviPlaysWhole(file, &frames, &problem)) << file << ": " << problem;
        EXPECT_NE(file.find(" #3.avi"), std::string::npos) << file;
    }
    // Memory: about the kept seconds of pictures at most, nothing after the stop.
    EXPECT_GT(channel.mostKeptBytes.load(), 0);
    EXPECT_EQ(sink.KeptBytes(), 0u);
}
