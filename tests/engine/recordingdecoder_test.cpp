// Reading recordings for the player: the AVI structure (closed files, files left without index,
// files still growing), and the decoder thread seeking, stepping and playing them.
#include "EngineTestHost.h"
#include "media/PlaybackClock.h"
#include "media/RecordingDecoder.h"
#include "media/RecordingIndex.h"
#include "support/RecordingFixtures.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc)
{
    std::ofstream(path, std::ios::binary | mode) << bytes;
}

// Runs the event loop until the decoder's state passes pred, or 60 s; returns the last state.
DecoderState WaitState(RecordingDecoder& d, const std::function<bool(const DecoderState&)>& pred,
                       int timeoutMs = 60000)
{
    DecoderState s;
    testenv::WaitFor([&] {
        s = d.State();
        return pred(s);
    }, timeoutMs);
    return d.State();
}

bool Shows(const DecoderState& s, int64_t frame) { return s.phase == DecoderState::Ready && s.position == frame && s.seekTarget < 0; }

}  // namespace

TEST(AviScan, ClosedFileIsCountedFromItsHeaderAndAGrowingCopyChunkByChunk)
{
    const std::string dir = testenv::MakeTempDir("aviscan");
    const std::string closed = dir + "/closed.avi";
    ASSERT_TRUE(recfix::WriteLabelledRecording(closed, 0, 80, 8));
    AviInfo info;
    ASSERT_TRUE(ReadAviInfo(closed, info));
    EXPECT_TRUE(info.valid);
    EXPECT_TRUE(info.closed);
    EXPECT_EQ(info.frames, 80);
    EXPECT_DOUBLE_EQ(info.Fps(), 8.0);
    EXPECT_DOUBLE_EQ(info.Seconds(), 10.0);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(recfix::ReadAllFrames(closed).size(), 80u);

    // The same bytes arriving piece by piece, as a writer puts them down: the count only ever
    // grows, agrees with a fresh count of the same bytes, and ends as the closed file's.
    const std::string bytes = ReadBytes(closed);
    const std::string growing = dir + "/growing.avi";
    WriteBytes(growing, "");
    AviFrameCounter counter(growing);
    EXPECT_FALSE(counter.Update());  // no headers yet
    int64_t last = 0;
    bool sawPartial = false;
    for (size_t done = 0; done < bytes.size();) {
        const size_t piece = std::min<size_t>(bytes.size() - done, 1000 + done % 3777);
        WriteBytes(growing, bytes.substr(done, piece), std::ios::app);
        done += piece;
        if (!counter.Update())
            continue;
        const AviInfo& now = counter.Info();
        AviInfo fresh;
        ASSERT_TRUE(ReadAviInfo(growing, fresh));
        EXPECT_EQ(now.frames, fresh.frames) << done;
        EXPECT_GE(now.frames, last) << done;
        last = now.frames;
        if (done < bytes.size()) {
            EXPECT_FALSE(now.closed) << done;
            EXPECT_LE(now.frames, 80);
            sawPartial = sawPartial || (now.frames > 0 && now.frames < 80);
        }
    }
    EXPECT_TRUE(sawPartial);
    EXPECT_TRUE(counter.Info().closed);
    EXPECT_EQ(counter.Info().frames, 80);

    // A closed file cut short is no longer closed and holds the frames written whole.
    const std::string cut = dir + "/cut.avi";
    WriteBytes(cut, bytes.substr(0, bytes.size() / 2 + 3));
    ASSERT_TRUE(ReadAviInfo(cut, info));
    EXPECT_FALSE(info.closed);
    EXPECT_GT(info.frames, 20);
    EXPECT_LT(info.frames, 80);
    const size_t decodable = recfix::ReadAllFrames(cut).size();
    EXPECT_GE(static_cast<int64_t>(decodable), info.frames);
    EXPECT_LE(static_cast<int64_t>(decodable), info.frames + 1);

    // Not recordings at all.
    for (const std::string& junk : {std::string(), std::string("RIFF\x10\0\0\0WAVEfmt \x10\0\0\0", 20),
                                    std::string("hello, this is not a video file at all"), bytes.substr(0, 200)}) {
        const std::string path = dir + "/junk.avi";
        WriteBytes(path, junk);
        EXPECT_FALSE(ReadAviInfo(path, info)) << junk.size();
    }
    EXPECT_FALSE(ReadAviInfo(dir + "/missing.avi", info));
    EXPECT_FALSE(ReadAviInfo(dir, info));
}

TEST(RecordingDecoder, SeeksToTheFrameWhoseLabelShowsATypedTime)
{
    const std::string dir = testenv::MakeTempDir("wallclock");
    const std::string path = dir + "/09：05：07 #2.avi";
    const time_t start = LocalTime(2014, 3, 1, 9, 5, 7);
    ASSERT_TRUE(recfix::WriteLabelledRecording(path, start, 96, 8));
    const std::vector<cv::Mat> all = recfix::ReadAllFrames(path);
    ASSERT_EQ(all.size(), 96u);

    RecordingDecoder decoder;
    decoder.Open(path, false);
    DecoderState s = WaitState(decoder, [](const DecoderState& st) { return Shows(st, 0); });
    ASSERT_EQ(s.phase, DecoderState::Ready);
    EXPECT_EQ(s.serial, 1u);
    EXPECT_TRUE(s.info.closed);
    EXPECT_EQ(s.info.frames, 96);
    EXPECT_TRUE(recfix::SameImage(s.image, all[0]));

    struct Case { const char* typed; int64_t frame; };
    for (Case c : {Case{"09:05:12", 40}, {"09:05:07", 0}, {"9:05:18", 88}, {"2014-03-01 09:05:10", 24},
                   {"09：05：09", 16}}) {
        TypedTime typed;
        ASSERT_TRUE(ParseTypedTime(c.typed, typed)) << c.typed;
        time_t when = 0;
        ASSERT_TRUE(ResolveTypedTime(typed, start * 1000, FrameMs(s.info.frames, s.Rate()), when)) << c.typed;
        const int64_t frame = FirstFrameAtOrAfter(when - start, s.Rate());
        EXPECT_EQ(frame, c.frame) << c.typed;
        decoder.Seek(frame);
        s = WaitState(decoder, [&](const DecoderState& st) { return Shows(st, frame); });
        ASSERT_TRUE(Shows(s, frame)) << c.typed;
        // The frame shown is the one OpenCV reads at that position, and its label says that time,
        // while the frame before it still says the second before.
        cv::VideoCapture cap(path, cv::CAP_FFMPEG);
        cap.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(frame));
        cv::Mat expected;
        ASSERT_TRUE(cap.read(expected));
        EXPECT_TRUE(recfix::SameImage(s.image, expected)) << c.typed;
        EXPECT_TRUE(recfix::SameImage(s.image, all[static_cast<size_t>(frame)])) << c.typed;
        EXPECT_EQ(recfix::ReadLabelTime(s.image, when), when) << c.typed;
        EXPECT_EQ(FrameWallTime(start * 1000, frame, s.Rate()), when);
        if (frame > 0) {
            EXPECT_EQ(recfix::ReadLabelTime(all[static_cast<size_t>(frame - 1)], when), when - 1) << c.typed;
        }
    }
    // Out of the recording: nothing to go to.
    TypedTime late;
    ASSERT_TRUE(ParseTypedTime("09:05:19", late));
    time_t when = 0;
    EXPECT_FALSE(ResolveTypedTime(late, start * 1000, FrameMs(s.info.frames, s.Rate()), when));

    // Steps both ways, and seeks beyond the end stop at the last frame.
    decoder.Step(1);
    s = WaitState(decoder, [](const DecoderState& st) { return Shows(st, 17); });
    EXPECT_TRUE(recfix::SameImage(s.image, all[17]));
    decoder.Step(-1);
    decoder.Step(-1);
    s = WaitState(decoder, [](const DecoderState& st) { return Shows(st, 15); });
    EXPECT_TRUE(recfix::SameImage(s.image, all[15]));
    decoder.Seek(5000);
    s = WaitState(decoder, [](const DecoderState& st) { return Shows(st, 95); });
    EXPECT_TRUE(recfix::SameImage(s.image, all[95]));
}

TEST(RecordingDecoder, PlaysSeeksAndStepsAFileLeftWithoutIndex)
{
    const std::string path = testenv::MakeTempDir("crashed") + "/10：00：00 #1.avi";
    const int64_t n = recfix::RecordAndKill(path, 40);
    ASSERT_GE(n, 40);
    const std::vector<cv::Mat> all = recfix::ReadAllFrames(path);
    ASSERT_GE(static_cast<int64_t>(all.size()), n);

    RecordingDecoder decoder;
    decoder.Open(path, false);
    DecoderState s = WaitState(decoder, [](const DecoderState& st) { return Shows(st, 0); });
    ASSERT_EQ(s.phase, DecoderState::Ready);
    EXPECT_FALSE(s.info.closed);
    EXPECT_EQ(s.info.frames, n);
    EXPECT_DOUBLE_EQ(s.info.Fps(), 8.0);
    EXPECT_TRUE(recfix::SameImage(s.image, all[0]));

    // Forward, then back (which reads from the start again), then steps.
    for (int64_t frame : {n - 5, int64_t(3), n / 2, int64_t(0), n - 1}) {
        decoder.Seek(frame);
        s = WaitState(decoder, [&](const DecoderState& st) { return Shows(st, frame); });
        ASSERT_TRUE(Shows(s, frame)) << frame;
        EXPECT_TRUE(recfix::SameImage(s.image, all[static_cast<size_t>(frame)])) << frame;
    }
    decoder.Seek(10);
    decoder.Step(1);
    s = WaitState(decoder, [](const DecoderState& st) { return Shows(st, 11); });
    EXPECT_TRUE(recfix::SameImage(s.image, all[11]));
    decoder.Step(-1);
    s = WaitState(decoder, [](const DecoderState& st) { return Shows(st, 10); });
    EXPECT_TRUE(recfix::SameImage(s.image, all[10]));

    // Plays at 4x to its end, and stops there.
    decoder.Seek(n - 12);
    decoder.SetSpeed(4);
    decoder.Play();
    s = WaitState(decoder, [](const DecoderState& st) { return st.atEnd; });
    EXPECT_TRUE(s.atEnd);
    EXPECT_FALSE(s.playing);
    EXPECT_EQ(s.speed, 4);
    EXPECT_EQ(s.position, n - 1);
    EXPECT_TRUE(recfix::SameImage(s.image, all[static_cast<size_t>(n - 1)]));
    // Play at the end starts again from the first frame.
    decoder.SetSpeed(1);
    decoder.Play();
    s = WaitState(decoder, [&](const DecoderState& st) { return st.playing && st.position < n / 2; });
    EXPECT_TRUE(s.playing);
    EXPECT_LT(s.position, n / 2);
    decoder.Pause();
    s = WaitState(decoder, [](const DecoderState& st) { return !st.playing; });
    EXPECT_FALSE(s.playing);
}

TEST(RecordingDecoder, OpensWhatIsNotARecordingAsAFailure)
{
    const std::string dir = testenv::MakeTempDir("badfiles");
    WriteBytes(dir + "/text.avi", "not a video");
    RecordingDecoder decoder;
    decoder.Open(dir + "/text.avi", false);
    DecoderState s = WaitState(decoder, [](const DecoderState& st) { return st.phase == DecoderState::Failed; });
    EXPECT_EQ(s.failure, DecoderState::NotPlayable);
    decoder.Open(dir + "/missing.avi", false);
    s = WaitState(decoder, [](const DecoderState& st) { return st.serial == 2 && st.phase == DecoderState::Failed; });
    EXPECT_EQ(s.failure, DecoderState::NotPlayable);
    // A recording with headers and no frame yet, and nothing writing it.
    ASSERT_TRUE(recfix::WriteLabelledRecording(dir + "/empty.avi", 0, 0, 8));
    decoder.Open(dir + "/empty.avi", false);
    s = WaitState(decoder, [](const DecoderState& st) { return st.serial == 3 && st.phase == DecoderState::Failed; });
    EXPECT_EQ(s.failure, DecoderState::NoFrames);
}

TEST(RecordingDecoder, PlaysTheFileOfTheRunningRunAsItIsWritten)
{
    testenv::FreshHome();
    testenv::DemoCameras demo("3");
    theSettings.Load();
    theSettings.savepath = testenv::MakeTempDir("live") + "/";
    theSettings.fps = 8;
    EngineTestHost host;
    // The zone plate changes every frame, so the file grows steadily.
    host.StartMonitoring({DeviceEntry{2, 640, 480, "camera"}});
    ASSERT_TRUE(host.WaitRecording());
    const std::string path = g_channels.at(0)->fileName;
    AviFrameCounter counter(path);
    ASSERT_TRUE(testenv::WaitFor([&] { return counter.Update() && counter.Info().frames >= 4; }, 60000));

    RecordingDecoder decoder;
    decoder.Open(path, true);
    DecoderState s = WaitState(decoder, [](const DecoderState& st) { return st.phase == DecoderState::Ready; });
    ASSERT_EQ(s.phase, DecoderState::Ready);
    EXPECT_FALSE(s.info.closed);
    EXPECT_TRUE(s.beingWritten);
    const int64_t atOpen = s.info.frames;

    // Played fast, it catches up with the writer, waits there, and goes on as the file grows.
    decoder.SetSpeed(4);
    decoder.Play();
    s = WaitState(decoder, [](const DecoderState& st) { return st.waiting; });
    EXPECT_TRUE(s.waiting);
    EXPECT_TRUE(s.playing);
    const int64_t firstWait = s.position;
    s = WaitState(decoder, [&](const DecoderState& st) { return st.position > std::max(firstWait, atOpen) + 8; });
    ASSERT_GT(s.position, std::max(firstWait, atOpen) + 8);
    const int64_t seenAt = s.position;
    const cv::Mat seen = s.image;
    EXPECT_LE(s.position, s.info.frames - RecordingDecoder::kWriterMargin);

    // The run ends: the file is closed, and playing goes on to its very last frame.
    ASSERT_TRUE(host.StopAndWait());
    decoder.SetBeingWritten(false);
    s = WaitState(decoder, [](const DecoderState& st) { return st.atEnd; });
    ASSERT_TRUE(s.atEnd);
    EXPECT_TRUE(s.info.closed);
    const std::vector<cv::Mat> all = recfix::ReadAllFrames(path);
    EXPECT_EQ(static_cast<int64_t>(all.size()), s.info.frames);
    EXPECT_EQ(s.position, s.info.frames - 1);
    ASSERT_LT(seenAt, static_cast<int64_t>(all.size()));
    EXPECT_TRUE(recfix::SameImage(seen, all[static_cast<size_t>(seenAt)]));
    EXPECT_TRUE(recfix::SameImage(s.image, all.back()));
    // Now that it is closed, seeking goes by its index.
    decoder.Seek(5);
    s = WaitState(decoder, [](const DecoderState& st) { return Shows(st, 5); });
    ASSERT_TRUE(Shows(s, 5));
    EXPECT_TRUE(recfix::SameImage(s.image, all[5]));
}

TEST(RecordingDecoder, WallClockOfARealRecordingAgreesWithItsTimeLabels)
{
    testenv::FreshHome();
    testenv::DemoCameras demo("2");
    theSettings.Load();
    const std::string folder = testenv::MakeTempDir("labels") + "/";
    theSettings.savepath = folder;
    theSettings.fps = 8;
    {
        EngineTestHost host;
        // The ball on black: the label reads back well. The second camera opens after the first,
        // so its first frame comes even later after the time in its name.
        host.StartMonitoring({DeviceEntry{0, 640, 480, "a"}, DeviceEntry{1, 640, 480, "b"}});
        ASSERT_TRUE(host.WaitRecording());
        testenv::Pump(6000);
        ASSERT_TRUE(host.StopAndWait());
    }
    std::vector<RecordingDay> days = ListRecordingDays(folder);
    ASSERT_EQ(days.size(), 1u);
    DayListing listing = ListRecordingDay(folder, days[0]);
    ASSERT_EQ(listing.recordings.size(), 2u);
    const RecordingFile& r = listing.recordings[0];
    EXPECT_GE(r.firstFrameMs, int64_t(r.start) * 1000);
    const std::vector<cv::Mat> all = recfix::ReadAllFrames(r.path);
    AviInfo info;
    ASSERT_TRUE(ReadAviInfo(r.path, info));
    const FrameRate rate{info.rate, info.scale};
    ASSERT_GE(all.size(), 24u);
    // Half a second into every whole second the file covers, the label shows that second. (A
    // camera loop held up for more than half a second on a busy machine puts an older label on a
    // frame, so one second of them may be off by one.)
    int checked = 0, exact = 0;
    for (time_t t = FrameWallTime(r.firstFrameMs, 0, rate) + 1; t < FrameWallTime(r.firstFrameMs, info.frames - 1, rate);
         ++t) {
        const int64_t frame = FirstFrameAtOrAfterMs(int64_t(t) * 1000 + 500 - r.firstFrameMs, rate);
        ASSERT_LT(frame, static_cast<int64_t>(all.size()));
        EXPECT_EQ(FrameWallTime(r.firstFrameMs, frame, rate), t);
        const time_t label = recfix::ReadLabelTime(all[static_cast<size_t>(frame)], t, 5);
        ++checked;
        exact += label == t;
        EXPECT_TRUE(label == t || label == t - 1 || label == t + 1)
            << "frame " << frame << " shows " << label - t << " s, first frame "
            << r.firstFrameMs - int64_t(r.start) * 1000 << " ms after the name's time";
    }
    EXPECT_GE(checked, 4);
    EXPECT_GE(exact, checked - 1);
}
