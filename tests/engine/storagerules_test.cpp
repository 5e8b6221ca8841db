// The storage rules: keep at most N days and at most N GB of the program's own recordings, oldest
// first, never a file being written or written a moment ago, never anything else in the folder.
#include "engine/StorageRules.h"
#include "media/EventStore.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;
const std::string C = "\xEF\xBC\x9A";  // "："

std::string Rec(int h, int n) { return (h < 10 ? "0" : "") + std::to_string(h) + C + "00" + C + "00 #" + std::to_string(n) + ".avi"; }

StoredFile File(int day, int hour, uint64_t camera, uint64_t gib, bool inUse = false, bool recent = false)
{
    StoredFile f;
    f.dayNumber = day;
    f.day = "d" + std::to_string(day);
    f.hour = hour;
    f.camera = camera;
    f.name = Rec(hour, static_cast<int>(camera));
    f.bytes = gib * kGiB;
    f.inUse = inUse;
    f.recent = recent;
    return f;
}

// A file of the given apparent size (sparse: it takes no room); old unless asked.
void MakeFile(const fs::path& p, uint64_t size, bool old = true)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << "x";
    fs::resize_file(p, size);
    if (old) {
        struct timespec times[2] = {{1393650000, 0}, {1393650000, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
}

std::string Day(time_t now, int daysBack)
{
    const time_t t = now - static_cast<time_t>(daysBack) * 86400;
    struct tm tmv{};
    localtime_r(&t, &tmv);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tmv);
    return buf;
}
}  // namespace

TEST(StorageRules, DayNumbersCountCalendarDays)
{
    EXPECT_EQ(DayNumber(1970, 1, 1), 0);
    EXPECT_EQ(DayNumber(2000, 3, 1) - DayNumber(2000, 2, 28), 2);  // a leap day between
    EXPECT_EQ(DayNumber(2026, 1, 1) - DayNumber(2025, 12, 31), 1);
}

TEST(StorageRules, EachRuleAloneAndTogether)
{
    // Today is day 100. Oldest first: day 90 (two cameras), day 95, day 99, day 100; one of
    // day 90 is being written, one of day 95 was written a moment ago.
    const std::vector<StoredFile> files = {
        File(100, 8, 1, 1), File(90, 9, 2, 1, true), File(95, 7, 1, 2, false, true), File(90, 8, 1, 1),
        File(99, 6, 2, 3), File(95, 6, 2, 1),
    };
    struct Case {
        const char* what;
        StorageLimits limits;
        std::vector<size_t> byAge, byTotal;
        int keptInUse, keptRecent;
    };
    const Case cases[] = {
        {"no limits", {0, 0}, {}, {}, 0, 0},
        {"7 days (94 to 100): day 90 goes but the file in use", {7, 0}, {3}, {}, 1, 0},
        {"1 day: only today stays, and the file in use and the recent one", {1, 0}, {3, 5, 4}, {}, 1, 1},
        {"large enough day limit", {30, 0}, {}, {}, 0, 0},
        {"9 GB total is all there is", {0, 9}, {}, {}, 0, 0},
        {"8 GB: the oldest goes", {0, 8}, {}, {3}, 0, 0},
        {"4 GB: the recent 2 GB file stays, so day 99 goes", {0, 4}, {}, {3, 5, 4}, 1, 1},
        {"together: the days first, then the total", {7, 3}, {3}, {5, 4, 0}, 1, 1},
    };
    for (const Case& c : cases) {
        const StorageDecision d = DecideStorage(files, c.limits, 100);
        EXPECT_EQ(d.byAge, c.byAge) << c.what;
        EXPECT_EQ(d.byTotal, c.byTotal) << c.what;
        EXPECT_EQ(d.keptInUse, c.keptInUse) << c.what;
        EXPECT_EQ(d.keptRecent, c.keptRecent) << c.what;
    }
}

TEST(StorageRules, UsagePerDayAndPerCamera)
{
    const StorageUsage u = MeasureUsage({File(99, 8, 1, 1), File(100, 8, 2, 2), File(100, 9, 1, 1)});
    EXPECT_EQ(u.totalBytes, 4 * kGiB);
    EXPECT_EQ(u.files, 3);
    EXPECT_EQ(u.perDay.at("d100"), 3 * kGiB);
    EXPECT_EQ(u.perCamera.at(1), 2 * kGiB);
    // Each item's blanks are non-breaking: "#1 2.0 GB" stays on one line.
    EXPECT_EQ(UsageText(u), "录像共 4.0 GB（3个文件）：按日 d99\u00A01.0\u00A0GB、d100\u00A03.0\u00A0GB；按摄像头 "
                            "#1\u00A02.0\u00A0GB、#2\u00A02.0\u00A0GB");
    EXPECT_EQ(UsageText(MeasureUsage({})), "录像文件夹里没有录像");
    EXPECT_EQ(SizeText(300ull << 20), "300 MB");
}

// A real folder: dated recordings, decoys that look alike, and a file being written.
class StoragePass : public ::testing::Test {
protected:
    void SetUp() override
    {
        now = time(nullptr);
        save = fs::path(testenv::MakeTempDir("storage"));
        old1 = save / Day(now, 20) / Rec(8, 1);
        old2 = save / Day(now, 20) / Rec(9, 2);
        mid = save / Day(now, 5) / Rec(8, 1);
        today = save / Day(now, 0) / Rec(7, 1);
        writing = save / Day(now, 20) / Rec(10, 3);
        MakeFile(old1, kGiB);
        MakeFile(old2, kGiB);
        MakeFile(mid, 2 * kGiB);
        MakeFile(today, kGiB, false);
        MakeFile(writing, kGiB);
        // Decoys: other names, a folder that is no date, a link to a recording elsewhere.
        MakeFile(save / Day(now, 20) / "notes.avi", kGiB);
        MakeFile(save / "old" / Rec(8, 1), kGiB);
        MakeFile(save / Rec(8, 1), kGiB);
        const fs::path outside = fs::path(testenv::MakeTempDir("outside")) / Rec(6, 4);
        MakeFile(outside, kGiB);
        fs::create_symlink(outside, save / Day(now, 20) / Rec(6, 4));
        outsideFile = outside;
        // The program's files are in the folder's catalogue (the link's name too: it still is no
        // file of the folder); the decoys are not.
        const auto store = EventStore::Open(save.string());
        ASSERT_TRUE(store);
        for (const fs::path& p : {old1, old2, mid, today, writing, save / Day(now, 20) / Rec(6, 4)})
            ASSERT_TRUE(store->EnterFile(fs::relative(p, save).string()));
    }

    StoragePassResult Run(StorageLimits limits)
    {
        return RunStoragePass(save.string(), {writing.string()}, limits, now);
    }

    time_t now = 0;
    fs::path save, old1, old2, mid, today, writing, outsideFile;
};

TEST_F(StoragePass, DayLimitDeletesOldRecordingsOnly)
{
    const StoragePassResult r = Run({10, 0});
    EXPECT_EQ(r.deletedByAge.size(), 2u);
    EXPECT_TRUE(r.deletedByTotal.empty());
    EXPECT_EQ(r.keptInUse, 1);
    EXPECT_FALSE(fs::exists(old1));
    EXPECT_FALSE(fs::exists(old2));
    for (const fs::path& kept : {mid, today, writing, save / Day(now, 20) / "notes.avi", save / "old" / Rec(8, 1),
                                 save / Rec(8, 1), outsideFile})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(save / Day(now, 20) / Rec(6, 4)));
    // What is left: the file being written (1 GB), 2 GB five days ago, 1 GB today.
    EXPECT_EQ(r.usage.totalBytes, 4 * kGiB);
    EXPECT_EQ(r.usage.files, 3);
    EXPECT_NE(r.statusText.find("已按保留天数删除 2 个录像"), std::string::npos) << r.statusText;
    EXPECT_NE(r.statusText.find("保留 1 个录像"), std::string::npos) << r.statusText;
}

TEST_F(StoragePass, TotalLimitDeletesOldestFirstAndNeverTheFileBeingWritten)
{
    // 6 GB of recordings; 3 GB allowed: both old ones (2 GB) and the one of five days ago.
    const StoragePassResult r = Run({0, 3});
    EXPECT_EQ(r.deletedByTotal, (std::vector<std::string>{Day(now, 20) + "/" + Rec(8, 1), Day(now, 20) + "/" + Rec(9, 2),
                                                          Day(now, 5) + "/" + Rec(8, 1)}));
    EXPECT_TRUE(fs::exists(writing));
    EXPECT_TRUE(fs::exists(today));
    // The emptied day folder is gone; the one still holding files stays.
    EXPECT_FALSE(fs::exists(save / Day(now, 5)));
    EXPECT_TRUE(fs::exists(save / Day(now, 20)));
}

TEST_F(StoragePass, BothRulesTogetherAndTheRecentFileStays)
{
    // 1 day and 1 GB: everything old goes, today's file was just written and the run's file is
    // in use: both stay, over the limit, and the text says why.
    const StoragePassResult r = Run({1, 1});
    EXPECT_EQ(r.deletedByAge.size(), 3u);
    EXPECT_TRUE(r.deletedByTotal.empty());
    EXPECT_TRUE(fs::exists(today));
    EXPECT_TRUE(fs::exists(writing));
    EXPECT_EQ(r.keptInUse, 1);
    EXPECT_EQ(r.keptRecent, 1);
    EXPECT_NE(r.statusText.find("保留 2 个录像"), std::string::npos) << r.statusText;
}

TEST_F(StoragePass, KeeperRunsOnItsOwnThreadAndReports)
{
    StorageKeeper keeper;
    std::atomic<int> calls{0};
    StoragePassResult got;
    std::mutex m;
    ASSERT_TRUE(keeper.Start(save.string(), {writing.string()}, {10, 0}, [&](const StoragePassResult& r) {
        std::lock_guard lock(m);
        got = r;
        ++calls;
    }));
    keeper.Wait();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(got.deletedByAge.size(), 2u);
    EXPECT_FALSE(keeper.IsRunning());
}
