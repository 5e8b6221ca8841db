// The channel's AVI writer: the same files as OpenCV's FFmpeg writer (but for the moment of the
// first frame, which ours states), checked writes, full disks.
#include "MkvFixtures.h"
#include "media/AviScan.h"
#include "media/AviWriter.h"
#include "support/TestEnv.h"

#include <chrono>
#include <thread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <opencv2/videoio.hpp>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string Bytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Noise does not compress: every frame is large, so room runs out quickly.
cv::Mat Noise(int w, int h, cv::RNG& rng)
{
    cv::Mat m(h, w, CV_8UC3);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

int64_t WallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct HookReset {
    ~HookReset() { AviWriter::SetFileFaultHook(nullptr); }
};

}  // namespace

TEST(AviWriter, SameFilesAsOpenCvsFfmpegWriter)
{
    const std::string dir = testenv::MakeTempDir("same") + "/";
    struct Case {
        const char* code;
        double fps;
        int w, h;
        bool opens;
    } cases[] = {
        {"XVID", 8, 640, 480, true},  {"XVID", 25, 641, 481, true}, {"MJPG", 8, 320, 240, true},
        {"MP42", 8, 640, 480, true},  {"DIV3", 7.5, 352, 288, true}, {"DIVX", 15, 640, 480, true},
        {"FLV1", 25, 640, 480, true}, {"PIM1", 25, 352, 288, true}, {"PIM1", 8, 640, 480, false},
        {"U263", 8, 640, 480, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.fps) + " " + std::to_string(c.w));
        const std::string theirs = dir + "cv.avi", ours = dir + "ours.avi";
        fs::remove(theirs);
        fs::remove(ours);
        const uint32_t fourcc = AviWriter::FourccOf(c.code);
        EXPECT_EQ(fourcc, static_cast<uint32_t>(cv::VideoWriter::fourcc(c.code[0], c.code[1], c.code[2], c.code[3])));
        cv::VideoWriter cvw;
        ASSERT_EQ(cvw.open(theirs, cv::CAP_FFMPEG, static_cast<int>(fourcc), c.fps, cv::Size(c.w, c.h), true),
                  c.opens);
        AviWriter w;
        ASSERT_EQ(w.Open(ours, fourcc, c.fps, c.w, c.h), c.opens);
        if (!c.opens) {
            EXPECT_EQ(w.LastFault(), AviWriter::Fault::Codec);
            EXPECT_FALSE(fs::exists(ours));
            continue;
        }
        cv::RNG rng(7);
        int64_t firstFrom = 0, firstTo = 0;
        for (int i = 0; i < 30; ++i) {
            cv::Mat f = Noise(c.w, c.h, rng);
            cvw.write(f);
            if (i == 0)
                firstFrom = WallMs();
            ASSERT_TRUE(w.Write(f));
            if (i == 0)
                firstTo = WallMs();
        }
        cvw.release();
        EXPECT_TRUE(w.Close());
        EXPECT_EQ(w.Frames(), 30);
        // The same stream and the same packets, byte for byte; ours states its first frame's moment
        // in its "date" tag, which OpenCV's writer has no way to.
        AviInfo a, b;
        ASSERT_TRUE(ReadAviInfo(theirs, a));
        ASSERT_TRUE(ReadAviInfo(ours, b));
        EXPECT_EQ(std::vector<int64_t>({a.width, a.height, a.rate, a.scale, a.frames, a.closed}),
                  std::vector<int64_t>({b.width, b.height, b.rate, b.scale, b.frames, b.closed}));
        const std::string theirSums = mkvtest::PacketSums(theirs);
        EXPECT_FALSE(theirSums.empty());
        EXPECT_TRUE(theirSums == mkvtest::PacketSums(ours));
        EXPECT_EQ(fs::file_size(ours) - fs::file_size(theirs), 34u) << "the tag's chunk and nothing else";
        EXPECT_FALSE(ReadAviFirstFrameMs(theirs).has_value());
        const std::optional<int64_t> first = ReadAviFirstFrameMs(ours);
        ASSERT_TRUE(first.has_value());
        EXPECT_GE(*first, firstFrom);
        EXPECT_LE(*first, firstTo);
        EXPECT_TRUE(testenv::AviPlaysWhole(ours));
    }
}

TEST(AviWriter, FileWithoutFrameIsRemovedAndBadValuesAreRefused)
{
    const std::string dir = testenv::MakeTempDir("empty") + "/";
    AviWriter w;
    ASSERT_TRUE(w.Open(dir + "a.avi", AviWriter::FourccOf("XVID"), 8, 640, 480));
    EXPECT_TRUE(fs::exists(dir + "a.avi"));
    EXPECT_TRUE(w.Close());
    EXPECT_FALSE(fs::exists(dir + "a.avi"));
    EXPECT_TRUE(w.Close());  // nothing open: nothing to do

    for (double fps : {0.0, -1.0, std::nan("")}) {
        EXPECT_FALSE(w.Open(dir + "b.avi", AviWriter::FourccOf("XVID"), fps, 640, 480));
        EXPECT_EQ(w.LastFault(), AviWriter::Fault::Codec);
    }
    EXPECT_FALSE(w.Open(dir + "b.avi", AviWriter::FourccOf("XVID"), 8, 1, 480));
    EXPECT_FALSE(w.Open(dir + "b.avi", AviWriter::FourccOf("ZZZZ"), 8, 640, 480));
    EXPECT_FALSE(fs::exists(dir + "b.avi"));

    // A file that is already there is never opened over, nor removed: the refusal is EEXIST.
    { std::ofstream(dir + "taken.avi") << "kept"; }
    EXPECT_FALSE(w.Open(dir + "taken.avi", AviWriter::FourccOf("XVID"), 8, 640, 480));
    EXPECT_EQ(w.LastFault(), AviWriter::Fault::File);
    EXPECT_EQ(w.ErrorNumber(), EEXIST);
    EXPECT_EQ(fs::file_size(dir + "taken.avi"), 4u);

    // A folder that is not there is the file system's refusal, with its errno.
    EXPECT_FALSE(w.Open(dir + "gone/c.avi", AviWriter::FourccOf("XVID"), 8, 640, 480));
    EXPECT_EQ(w.LastFault(), AviWriter::Fault::File);
    EXPECT_EQ(w.ErrorNumber(), ENOENT);
    EXPECT_EQ(w.ErrorText(), std::strerror(ENOENT));

    // A frame of another size or kind does not go in, and is no fault of the file.
    ASSERT_TRUE(w.Open(dir + "d.avi", AviWriter::FourccOf("XVID"), 8, 320, 240));
    EXPECT_FALSE(w.Write(cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3))));
    EXPECT_FALSE(w.Write(cv::Mat(240, 320, CV_8UC1, cv::Scalar(1))));
    EXPECT_EQ(w.LastFault(), AviWriter::Fault::None);
    EXPECT_TRUE(w.Write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(1, 2, 3))));
    EXPECT_TRUE(w.Flush());
    EXPECT_TRUE(w.Close());
    EXPECT_TRUE(testenv::AviPlaysWhole(dir + "d.avi"));
}

TEST(AviWriter, FaultsAreReportedAndTheFileEndsWhole)
{
    HookReset reset;
    const std::string dir = testenv::MakeTempDir("fault") + "/";
    std::atomic<int> reserveErr{0}, writeErr{0};
    AviWriter::SetFileFaultHook([&](const std::string&, AviWriter::FileOp op) {
        return op == AviWriter::FileOp::Reserve ? reserveErr.load() : writeErr.load();
    });
    cv::RNG rng(3);
    struct Case {
        const char* name;
        std::atomic<int>* err;
        int value;
        bool healsBeforeClose;  // the fault is gone again when the file is closed
    } cases[] = {
        {"no room", &reserveErr, ENOSPC, false},
        {"quota", &reserveErr, EDQUOT, false},
        {"write fails, then works again", &writeErr, ENOSPC, true},
        {"input-output error that lasts", &writeErr, EIO, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + c.name + ".avi";
        AviWriter w;
        ASSERT_TRUE(w.Open(file, AviWriter::FourccOf("XVID"), 8, 640, 480));
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(w.Write(Noise(640, 480, rng)));
        *c.err = c.value;
        int tries = 0;
        while (w.Write(Noise(640, 480, rng)) && ++tries < 100) {
        }
        ASSERT_LT(tries, 100);
        EXPECT_TRUE(w.FileFailed()) << int(w.LastFault()) << " " << w.ErrorText();
        EXPECT_EQ(w.ErrorNumber(), c.value);
        EXPECT_EQ(w.ErrorText(), std::strerror(c.value));
        const int64_t frames = w.Frames();
        EXPECT_GE(frames, 10);
        *c.err = 0;
        EXPECT_FALSE(w.Write(Noise(640, 480, rng)));  // refused until closed, even with room back
        EXPECT_FALSE(w.Flush());
        if (!c.healsBeforeClose)
            *c.err = c.value;
        const bool whole = w.Close();
        *c.err = 0;
        if (c.err == &reserveErr || c.healsBeforeClose) {
            // The index had its room reserved: every frame up to the fault plays.
            EXPECT_TRUE(whole);
            int played = 0;
            std::string problem;
            EXPECT_TRUE(testenv::AviPlaysWhole(file, &played, &problem)) << problem;
            EXPECT_EQ(played, frames);
        } else {
            EXPECT_FALSE(whole);  // bytes that never reached the disk
        }
    }
}

TEST(AviWriter, DeletedFileIsAFault)
{
    const std::string dir = testenv::MakeTempDir("deleted") + "/";
    AviWriter w;
    ASSERT_TRUE(w.Open(dir + "x.avi", AviWriter::FourccOf("XVID"), 8, 320, 240));
    ASSERT_TRUE(w.Write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(9, 9, 9))));
    fs::remove_all(dir);
    EXPECT_FALSE(w.Write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(9, 9, 9))));
    EXPECT_TRUE(w.FileFailed());
    EXPECT_EQ(w.ErrorNumber(), ENOENT);
    w.Close();
    EXPECT_FALSE(fs::exists(dir));
}

TEST(AviWriter, RealFullDiskEndsTheFileWholeAndGivesTheReserveBack)
{
    testenv::SmallDisk disk(2 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    const std::string file = disk.Path() + "/full.avi";
    cv::RNG rng(5);
    AviWriter w;
    ASSERT_TRUE(w.Open(file, AviWriter::FourccOf("XVID"), 8, 640, 480));
    int n = 0;
    while (w.Write(Noise(640, 480, rng)) && ++n < 1000) {
    }
    ASSERT_LT(n, 1000);
    EXPECT_EQ(w.ErrorNumber(), ENOSPC);
    EXPECT_GT(w.Frames(), 0);
    EXPECT_TRUE(w.Close());
    int played = 0;
    std::string problem;
    EXPECT_TRUE(testenv::AviPlaysWhole(file, &played, &problem)) << problem;
    EXPECT_EQ(played, w.Frames());

    // Nothing is left reserved: the file's own blocks are all the disk holds.
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_LE(static_cast<int64_t>(st.st_blocks) * 512, st.st_size + 4096);

    // With no room at all a new file is refused, and none is left behind.
    {
        std::ofstream filler(disk.Path() + "/filler", std::ios::binary);
        std::string block(4096, 'x');
        while (filler.write(block.data(), block.size()))
            ;
    }
    AviWriter second;
    EXPECT_FALSE(second.Open(disk.Path() + "/second.avi", AviWriter::FourccOf("XVID"), 8, 640, 480));
    EXPECT_EQ(second.LastFault(), AviWriter::Fault::File);
    EXPECT_EQ(second.ErrorNumber(), ENOSPC);
    EXPECT_FALSE(fs::exists(disk.Path() + "/second.avi"));
}

// A continuous recording states the moment of its first frame, not of its Open, so a file killed
// and repaired later still starts where its first picture was taken; killed before a frame, it
// still names the moment of its Open.
TEST(AviWriter, StatesTheMomentOfItsFirstFrame)
{
    const std::string dir = testenv::MakeTempDir("firstframe") + "/";
    AviWriter w;
    const int64_t openFrom = WallMs();
    ASSERT_TRUE(w.Open(dir + "a.avi", AviWriter::FourccOf("XVID"), 8, 320, 240));
    const int64_t openTo = WallMs();
    ASSERT_TRUE(w.Flush());
    const std::optional<int64_t> opened = ReadAviFirstFrameMs(dir + "a.avi");
    ASSERT_TRUE(opened.has_value());
    EXPECT_GE(*opened, openFrom);
    EXPECT_LE(*opened, openTo);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const int64_t writeFrom = WallMs();
    ASSERT_TRUE(w.Write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(20, 40, 60))));
    const int64_t writeTo = WallMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(w.Write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(60, 40, 20))));
    ASSERT_TRUE(w.Flush());
    // Already on disk while the file is written (what a kill leaves), and after the Close.
    for (int pass = 0; pass < 2; ++pass) {
        const std::optional<int64_t> first = ReadAviFirstFrameMs(dir + "a.avi");
        ASSERT_TRUE(first.has_value()) << pass;
        EXPECT_GE(*first, writeFrom) << pass;
        EXPECT_LE(*first, writeTo) << pass;
        if (pass == 0)
            ASSERT_TRUE(w.Close());
    }
    EXPECT_TRUE(testenv::AviPlaysWhole(dir + "a.avi"));
}
