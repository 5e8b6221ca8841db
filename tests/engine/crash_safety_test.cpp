// Recordings that a crash interrupts: what reaches the disk while a channel records, and the repair
// pass that the program runs at its start over the record folders.
#include "engine/CameraChannel.h"
#include "media/RecordingRepair.h"
#include "support/TestEnv.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kColon = "\xEF\xBC\x9A";  // full-width colon of the recording names

// The state on disk of a channel's recording that is still open: a copy taken now, as a crash
// would leave it (nothing is finalised). A quiet picture keeps the data far below the write buffer.
struct OpenRecording {
    CameraChannel ch;
    std::string copyTo;
    int64_t framesAtCopy = 0;

    explicit OpenRecording(const std::string& dir)
    {
        ch.width = 320;
        ch.height = 240;
        ch.fileName = dir + "/live.avi";
    }

    // Records for `ms` as the capture worker does, then copies the file to `copy`.
    void RecordAndCopy(int ms, const std::string& copy, bool flushAsWorker = true)
    {
        const cv::Mat quiet(240, 320, CV_8UC3, cv::Scalar(40, 40, 40));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            ch.RecordFrame(quiet, time(nullptr));
            if (flushAsWorker)
                ch.FlushIfDue();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        framesAtCopy = ch.framesWritten.load();
        fs::create_directories(fs::path(copy).parent_path());
        fs::copy_file(ch.fileName, copy, fs::copy_options::overwrite_existing);
    }
};

std::string RecName(int h, int m, int s, int n)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%02d%s%02d%s%02d #%d.avi", h, kColon.c_str(), m, kColon.c_str(), s, n);
    return buf;
}

}  // namespace

TEST(CrashSafety, QuietChannelLosesAtMostAboutASecondAtACrash)
{
    testenv::FreshHome();
    const std::string dir = testenv::MakeTempDir("flush");
    OpenRecording rec(dir);
    ASSERT_TRUE(rec.ch.OpenWriter(8));
    const std::string copy = dir + "/save/2026-12-17/" + RecName(10, 0, 0, 1);
    rec.RecordAndCopy(2600, copy);
    ASSERT_GT(rec.framesAtCopy, 12);
    // The copy is what a kill would leave: unfinished, repairable, with all but the last second.
    EXPECT_TRUE(RecordingRepair::NeedsRepair(copy));
    const RecordingRepair::FileResult r = RecordingRepair::RepairFile(copy);
    ASSERT_EQ(r.outcome, RecordingRepair::Outcome::Repaired) << r.error;
    const int64_t oneSecondAndEncoderDelay = 8 + 3;
    EXPECT_GE(r.packets, rec.framesAtCopy - oneSecondAndEncoderDelay)
        << "frames written " << rec.framesAtCopy << ", in the file " << r.packets;
    int frames = 0;
    std::string problem;
    EXPECT_TRUE(testenv::AviPlaysWhole(copy, &frames, &problem)) << problem;
    rec.ch.CloseChannel();
}

TEST(CrashSafety, StartupPassRepairsBothFoldersOnceAndLeavesFilesInUse)
{
    testenv::FreshHome();
    const std::string dir = testenv::MakeTempDir("pass");
    const std::string chosen = dir + "/chosen/", fallback = dir + "/default";
    OpenRecording rec(dir);
    ASSERT_TRUE(rec.ch.OpenWriter(8));
    const std::string crashedA = chosen + "2026-12-16/" + RecName(23, 59, 0, 1);
    const std::string crashedB = fallback + "/2026-12-17/" + RecName(0, 0, 5, 2);
    const std::string inUse = chosen + "2026-12-17/" + RecName(0, 1, 0, 1);
    rec.RecordAndCopy(1300, crashedA);
    fs::create_directories(fs::path(crashedB).parent_path());
    fs::copy_file(crashedA, crashedB);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    fs::last_write_time(crashedA, old);
    fs::last_write_time(crashedB, old);
    const auto inUseFrom = fs::file_time_type::clock::now() - std::chrono::seconds(1);
    fs::create_directories(fs::path(inUse).parent_path());
    fs::copy_file(crashedA, inUse);  // written by the current run: newer than its start
    fs::last_write_time(inUse, fs::file_time_type::clock::now());
    rec.ch.CloseChannel();

    RecordingRepairer repairer;
    std::atomic<int> announced{-1};
    std::atomic<bool> done{false};
    RecordingRepair::Summary summary;
    ASSERT_TRUE(repairer.Start({chosen, dir + "/chosen", fallback, fallback + "/"}, inUseFrom,
                               [&](int n) { announced = n; },
                               [&](const RecordingRepair::Summary& s) {
                                   summary = s;
                                   done = true;
                               }));
    ASSERT_TRUE(testenv::WaitFor([&] { return done.load(); }));
    repairer.Wait();
    EXPECT_EQ(announced.load(), 2);
    EXPECT_EQ(summary.found, 2);
    EXPECT_EQ(summary.repaired, 2);
    EXPECT_FALSE(RecordingRepair::NeedsRepair(crashedA));
    EXPECT_FALSE(RecordingRepair::NeedsRepair(crashedB));
    EXPECT_TRUE(RecordingRepair::NeedsRepair(inUse)) << "a file of the running run was rewritten";
    EXPECT_EQ(RecordingRepair::SummaryText(summary), "已修复上次未正常结束的录像：2个文件");
}
