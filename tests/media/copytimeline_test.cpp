// The file times of a copied track: rebased, strictly increasing, clock jumps absorbed, real gaps kept.
#include "media/CopyTimeline.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr int64_t kNone = CopyTimeline::kNone;
constexpr int64_t kFrame = 40'000;  // 25 pictures a second, in microseconds

struct In {
    int64_t pts, dts, arrival;
    bool key = false;
};

std::vector<CopyTimeline::Times> PlaceAll(CopyTimeline& line, const std::vector<In>& in)
{
    std::vector<CopyTimeline::Times> out;
    for (const In& p : in)
        out.push_back(line.Place(p.pts, p.dts, p.arrival, p.key));
    return out;
}

// n pictures from camera time `clock` and arrival `arrival` on, one a frame.
void Pictures(std::vector<In>& in, int n, int64_t clock, int64_t arrival)
{
    for (int i = 0; i < n; ++i)
        in.push_back({clock + i * kFrame, clock + i * kFrame, arrival + i * kFrame, i == 0});
}

}  // namespace

TEST(CopyTimeline, ClockJumpsAreAbsorbedAndRealGapsKept)
{
    const int64_t start = 987'654'321'000;  // a camera clock far from 0
    struct Case {
        const char* name;
        int64_t clockStep;    // the camera's clock from picture 10 to 11 (one frame: no jump)
        int64_t arrivalStep;  // the time that passed between them
        int64_t fileStep;     // what the file shows between them
    } cases[] = {
        {"steady", kFrame, kFrame, kFrame},
        {"a real gap of 3 s", 3'000'000 + kFrame, 3'000'000 + kFrame, 3'000'000 + kFrame},
        {"a gap 4 s longer than the wait: still within the slack", 4'000'000 + kFrame, kFrame, 4'000'000 + kFrame},
        {"forward an hour", 3'600'000'000, kFrame, kFrame},
        {"forward an hour after a 10 s wait", 3'600'000'000, 10'000'000, 10'000'000},
        {"back a minute", -60'000'000, kFrame, kFrame},
        {"back to 0 after a 2 s wait", -start - 10 * kFrame, 2'000'000, 2'000'000},
        {"the same time again", 0, kFrame, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<In> in;
        Pictures(in, 11, start, 5'000'000);
        Pictures(in, 10, start + 10 * kFrame + c.clockStep, 5'000'000 + 10 * kFrame + c.arrivalStep);
        CopyTimeline line;
        const auto out = PlaceAll(line, in);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_EQ(out[0].pts, 0);
        EXPECT_EQ(out[0].dts, 0);
        EXPECT_EQ(out[10].pts, 10 * kFrame);
        EXPECT_EQ(out[11].pts - out[10].pts, c.fileStep);
        for (size_t i = 1; i < out.size(); ++i) {
            EXPECT_GT(out[i].dts, out[i - 1].dts) << i;
            EXPECT_GE(out[i].pts, out[i].dts) << i;
        }
        // After the jump the camera's steps are kept as they were.
        EXPECT_EQ(out.back().pts - out[12].pts, 8 * kFrame);
    }
}

TEST(CopyTimeline, BPicturesWithoutDecodeTimesKeepTheirOrder)
{
    // Decode order I0 P3 B1 B2 P6 B4 B5, presentation times only (as RTP gives them), the first
    // packet without any time, as libavformat hands out the first one of an RTSP stream.
    const int order[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
    std::vector<In> in;
    for (int i = 0; i < 10; ++i)
        in.push_back({i == 0 ? kNone : order[i] * kFrame, kNone, 1'000'000 + i * kFrame, i == 0});
    CopyTimeline line(true);
    const auto out = PlaceAll(line, in);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(out[i].pts, order[i] * kFrame) << i;
        if (i > 0) {
            EXPECT_GT(out[i].dts, out[i - 1].dts) << i;
        }
        EXPECT_LE(out[i].dts, out[i].pts) << i;
    }
    EXPECT_EQ(line.MaxPts(), 9 * kFrame);
}

TEST(CopyTimeline, DecodeTimesAreMadeStrictlyIncreasing)
{
    CopyTimeline line;
    const std::vector<In> in = {
        {1000, 1000, 0, true}, {1000, 1000, kFrame}, {900, 900, 2 * kFrame},  // same, then 100 us back
        {kNone, kNone, 3 * kFrame},                                           // no time at all
        {1000 + 4 * kFrame, kNone, 4 * kFrame},                               // pts only
    };
    const auto out = PlaceAll(line, in);
    EXPECT_EQ(out[0].dts, 0);
    EXPECT_EQ(out[1].dts, 1);  // just after
    EXPECT_EQ(out[2].dts, kFrame);  // back: a jump, placed by the arrival times
    EXPECT_EQ(out[3].dts, 2 * kFrame);  // by the arrival times
    EXPECT_EQ(out[4].pts, 5 * kFrame + 100);  // the camera's clock again, 4 frames and 100 us on
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_GT(out[i].dts, out[i - 1].dts);
}

TEST(CopyTimeline, SoundTakesThePicturesClockUnlessItIsFarOff)
{
    struct Case {
        const char* name;
        int64_t audioClock;  // the sound's clock when it first comes, 60 ms after the picture
        int64_t expected;    // its first file time
    } cases[] = {
        {"same clock", 5'000'000 + 60'000, 60'000},
        {"same clock, sound a little behind", 5'000'000 - 100'000, -100'000},
        {"a clock of its own", 42, 60'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyTimeline video, audio;
        video.Place(5'000'000, 5'000'000, 7'000'000, true);
        audio.Beside(video);
        const auto t = audio.Place(c.audioClock, c.audioClock, 7'000'000 + 60'000, true);
        EXPECT_EQ(t.pts, c.expected);
        // and goes on with its own clock
        const auto next = audio.Place(c.audioClock + 20'000, c.audioClock + 20'000, 7'000'000 + 80'000, true);
        EXPECT_EQ(next.pts - t.pts, 20'000);
    }
}
