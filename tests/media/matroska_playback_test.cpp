// The player's decoder on Matroska copies of a camera's stream (made by ffmpeg from the RTSP test
// server, whose pictures carry their numbers): the facts read from the file (grid, first picture's
// moment, length, closed or not), seeking to a moment shows the picture ffmpeg shows there (H.264 at
// 25 and 60 pictures a second, H.265, a killed file without index, key pictures 10 s apart), and a
// file still being written plays up to its end.
#include "media/MatroskaInfo.h"
#include "media/RecordingDecoder.h"
#include "support/MatroskaFixtures.h"
#include "support/RtspServerProcess.h"
#include "support/TestEnv.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int64_t kFirstMs = 1700000000123;
constexpr int kWidth = 320, kHeight = 240;

struct Files {
    std::string h264, h264At60, h265, killed, longGop;
    bool made = false;
};
Files* g_files = nullptr;

// Runs ffmpeg on each list of arguments at once; one that fails is run once more (a live stream
// can fail to start on a loaded machine).
bool RunAll(const std::vector<QStringList>& jobs)
{
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const QStringList& args : jobs)
        runs.push_back(mkvfix::StartFfmpeg(args));
    bool ok = true;
    for (size_t i = 0; i < runs.size(); ++i)
        if (!mkvfix::Finished(*runs[i])) {
            auto again = mkvfix::StartFfmpeg(jobs[i]);
            ok = mkvfix::Finished(*again) && ok;
        }
    return ok;
}

Files MakeFiles()
{
    Files f;
    const std::string dir = testenv::MakeTempDir("mkv") + "/";
    // One server for each copy: each is one camera.
    testnet::RtspServerProcess s25({"--size", "320x240", "--fps", "25"});
    testnet::RtspServerProcess s60({"--size", "320x240", "--fps", "60"});
    testnet::RtspServerProcess s265({"--size", "320x240", "--fps", "25", "--codec", "h265"});
    if (!s25.Port() || !s60.Port() || !s265.Port())
        return f;
    f.h264 = dir + "h264.mkv";
    f.h264At60 = dir + "h264-60.mkv";
    f.h265 = dir + "h265.mkv";
    f.longGop = dir + "gop250.mkv";
    f.killed = dir + "killed.mkv";
    if (!RunAll({mkvfix::CopyRtspArgs(s25.Url(), f.h264, 8, kFirstMs),
                 mkvfix::CopyRtspArgs(s60.Url(), f.h264At60, 8, kFirstMs),
                 mkvfix::CopyRtspArgs(s265.Url(), f.h265, 8, kFirstMs),
                 {"-f", "lavfi", "-i", "testsrc2=rate=25:size=320x240", "-t", "24", "-c:v", "libx264", "-preset",
                  "ultrafast", "-g", "250", "-keyint_min", "250", "-sc_threshold", "0", "-metadata",
                  "WARDEX_FIRST_PICTURE_MS=1700000000123", QString::fromStdString(f.longGop)}}))
        return f;
    // Killed while writing: the copy written as through a pipe (no index), cut within a cluster.
    const std::string piped = dir + "piped.mkv";
    auto pipe = mkvfix::StartFfmpeg({"-i", QString::fromStdString(f.h264), "-c", "copy", "-f", "matroska", "pipe:1"},
                                    piped);
    std::error_code ec;
    if (!mkvfix::Finished(*pipe))
        return f;
    const auto size = fs::file_size(piped, ec);
    if (ec || size < 10000)
        return f;
    fs::copy_file(piped, f.killed, ec);
    fs::resize_file(f.killed, size * 7 / 10, ec);
    f.made = !ec;
    return f;
}

class MatroskaPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_files = new Files(MakeFiles()); }
    static void TearDownTestSuite()
    {
        delete g_files;
        g_files = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(g_files && g_files->made) << "the Matroska files could not be made"; }
};

bool Shows(const RecordingDecoder& d, int64_t frame)
{
    const DecoderState s = d.State();
    return s.phase == DecoderState::Ready && s.position == frame && s.seekTarget < 0 && !s.seeking;
}

struct SeekCase {
    const char* what;
    std::string Files::*file;
    uint32_t grid;
    bool closed;
    std::vector<double> seconds;  // moments after the first picture, in the order sought
};

}  // namespace

TEST_F(MatroskaPlayback, ShowsAtAMomentThePictureFfmpegShowsThereAndLabelsIt)
{
    const std::vector<SeekCase> cases = {
        {"H.264, 25 a second", &Files::h264, 50, true, {2.6, 0.0, 6.48, 1.0, 4.04}},
        {"H.264, 60 a second", &Files::h264At60, 60, true, {2.5, 6.0, 0.5, 1.0, 4.0}},
        {"H.265", &Files::h265, 50, true, {3.2, 1.0, 5.6}},
        {"killed, without index", &Files::killed, 50, false, {4.0, 0.4, 2.0}},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& path = (*g_files).*c.file;
        AviInfo facts;
        ASSERT_TRUE(ReadMatroskaInfo(path, facts));
        EXPECT_EQ(facts.rate, c.grid);
        EXPECT_EQ(facts.scale, 1u);
        EXPECT_EQ(facts.closed, c.closed);
        EXPECT_EQ(facts.firstPictureMs, kFirstMs);
        EXPECT_EQ(ReadMatroskaFirstPictureMs(path), kFirstMs);
        EXPECT_EQ(facts.width, kWidth);
        if (c.closed) {
            // 8 s were copied: the last picture lies within the last second of them.
            EXPECT_GE(facts.frames, 7 * c.grid);
            EXPECT_LE(facts.frames, 8 * c.grid + 1);
        }

        RecordingDecoder d;
        d.Open(path, false);
        ASSERT_TRUE(testenv::WaitFor([&] { return Shows(d, 0); }, 60000));
        EXPECT_EQ(d.State().info.frames, facts.frames);
        EXPECT_EQ(testnet::ReadFrameCounter(d.State().image), mkvfix::FfmpegNumberAt(path, 0, kWidth, kHeight));
        for (double t : c.seconds) {
            SCOPED_TRACE(t);
            const auto frame = static_cast<int64_t>(std::llround(t * c.grid));
            ASSERT_LT(frame, facts.frames);
            d.Seek(frame);
            ASSERT_TRUE(testenv::WaitFor([&] { return Shows(d, frame); }, 60000));
            const DecoderState s = d.State();
            const int shown = testnet::ReadFrameCounter(s.image);
            EXPECT_NE(shown, -1);
            EXPECT_EQ(shown, mkvfix::FfmpegNumberAt(path, t, kWidth, kHeight));
            // The picture shown is the one taken at that moment.
            EXPECT_NEAR(s.pictureMs, t * 1000, 1.0);
        }
        // Stepping on goes through the pictures one by one, each at its own moment.
        const DecoderState before = d.State();
        int64_t at = before.position;
        int pictures = 0;
        for (int i = 0; i < static_cast<int>(c.grid) / 5; ++i) {
            d.Step(1);
            ++at;
            ASSERT_TRUE(testenv::WaitFor([&] { return Shows(d, at); }, 60000));
            const DecoderState s = d.State();
            EXPECT_LE(s.pictureMs, at * 1000.0 / c.grid + 0.5);
            if (s.pictureMs != before.pictureMs && pictures == 0) {
                EXPECT_EQ(testnet::ReadFrameCounter(s.image), testnet::ReadFrameCounter(before.image) + 1);
            }
            pictures += s.pictureMs != before.pictureMs;
        }
        EXPECT_GT(pictures, 0);
    }
}

TEST_F(MatroskaPlayback, SeeksFarFromAKeyPictureInAFileWithKeyPicturesTenSecondsApart)
{
    const std::string& path = g_files->longGop;
    RecordingDecoder d;
    d.Open(path, false);
    ASSERT_TRUE(testenv::WaitFor([&] { return Shows(d, 0); }, 60000));
    EXPECT_EQ(d.State().info.frames, MatroskaSlot(23960, {50, 1}) + 1);
    EXPECT_TRUE(d.State().info.closed);
    for (double t : {15.0, 9.96, 21.52, 3.0, 19.96}) {
        SCOPED_TRACE(t);
        const auto frame = static_cast<int64_t>(std::llround(t * 50));
        d.Seek(frame);
        ASSERT_TRUE(testenv::WaitFor([&] { return Shows(d, frame); }, 60000));
        const cv::Mat shown = d.State().image;
        const cv::Mat expected = mkvfix::FfmpegPictureAt(path, t, kWidth, kHeight);
        const cv::Mat next = mkvfix::FfmpegPictureAt(path, t + 0.04, kWidth, kHeight);
        ASSERT_FALSE(expected.empty());
        const double same = mkvfix::MeanDifference(shown, expected);
        EXPECT_LT(same, 2.0);
        EXPECT_LT(same * 4, mkvfix::MeanDifference(shown, next));
        EXPECT_NEAR(d.State().pictureMs, t * 1000, 0.5);
    }
}

TEST_F(MatroskaPlayback, PlaysAFileBeingWrittenUpToItsEnd)
{
    testnet::RtspServerProcess server({"--size", "320x240", "--fps", "25"});
    ASSERT_GT(server.Port(), 0);
    const std::string path = testenv::MakeTempDir("growing") + "/growing.mkv";
    auto writer = mkvfix::StartFfmpeg(mkvfix::CopyRtspArgs(server.Url(), path, 10, kFirstMs));
    AviInfo info;
    ASSERT_TRUE(testenv::WaitFor([&] { return ReadMatroskaInfo(path, info) && info.frames > 50; }, 60000));
    EXPECT_FALSE(info.closed);
    const int64_t early = info.frames;
    RecordingDecoder d;
    d.Open(path, true);
    d.SetSpeed(4);
    d.Play();
    bool waited = false;
    int64_t frames = 0;
    ASSERT_TRUE(testenv::WaitFor(
        [&] {
            const DecoderState s = d.State();
            waited = waited || s.waiting;
            frames = std::max(frames, s.info.frames);
            return writer->state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_TRUE(mkvfix::Finished(*writer));
    d.SetBeingWritten(false);
    ASSERT_TRUE(testenv::WaitFor([&] { return d.State().atEnd; }, 60000));
    // It caught up with the writer and waited for more, and played on to the last picture.
    EXPECT_TRUE(waited);
    ASSERT_TRUE(ReadMatroskaInfo(path, info));
    EXPECT_TRUE(info.closed);
    const DecoderState end = d.State();
    EXPECT_EQ(end.info.frames, info.frames);
    EXPECT_EQ(end.position, info.frames - 1);
    EXPECT_GT(frames, early);  // the decoder saw the file grow

    RecordingDecoder fresh;
    fresh.Open(path, false);
    ASSERT_TRUE(testenv::WaitFor([&] { return Shows(fresh, 0); }, 60000));
    fresh.Seek(info.frames - 1);
    ASSERT_TRUE(testenv::WaitFor([&] { return Shows(fresh, info.frames - 1); }, 60000));
    EXPECT_NE(testnet::ReadFrameCounter(end.image), -1);
    EXPECT_EQ(testnet::ReadFrameCounter(end.image), testnet::ReadFrameCounter(fresh.State().image));
}
