/*
 * Tests how free space in the recording folder is judged and how the low-space cleaner frees it.
 * Disk queries are replaced by fakes: FakeDisk reports fixed byte counts, GrowingDisk reports more
 * available space as bytes leave the tree, and SetDiskQuery swaps the process-wide query, which
 * DiskQueryReset puts back to the system's at scope end. MakeOwn writes a recording and enters it
 * in the folder's EventStore catalogue, while MakeFile alone makes files the tests expect to
 * survive. The cleaner is driven directly through CleanupOldRecordings and LowSpaceProc, and as a
 * background thread through StartLowSpaceCleanup, Wait and StopLowSpaceCleanup.
 */
#include "engine/FreeSpace.h"
#include "engine/LowSpaceCleaner.h"
#include "media/EventStore.h"
#include <mutex>
#include "support/TestEnv.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string C = "\xEF\xBC\x9A";  // full-width colon

// "HH：MM：SS #N.avi"
std::string Rec(const char* hh, const char* mm, const char* ss, const char* n)
{
    // Builds the name from its parts so each test case can vary one field, such as an out-of-range
    // hour or a bad camera number, and leave the rest valid.
    return std::string(hh) + C + mm + C + ss + " #" + n + ".avi";
}

// A file of the given size whose modification time lies in 2014, far from "recent".
void MakeFile(const fs::path& p, size_t size = 1000, bool old = true)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    if (old) {
        // Both access and modification time get the same fixed value, so the file is far outside
        // any recency window the cleaner applies. Passing old=false keeps the current time and
        // makes the file count as just written.
        struct timespec times[2] = {{1393650000, 0}, {1393650000, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
}

// A file of the program: made as MakeFile does and entered in the folder's catalogue.
void MakeOwn(const fs::path& save, const std::string& file, size_t size = 1000, bool old = true)
{
    MakeFile(save / file, size, old);
    // Only catalogued files count as the program's own recordings, so the catalogue entry is what
    // makes a file eligible for deletion.
    const auto store = EventStore::Open(save.string());
    ASSERT_TRUE(store && store->EnterFile(file));
}

// Bytes of the files below root, the folder's database (which grows as files leave) left out.
uint64_t TreeBytes(const fs::path& root)
{
    uint64_t total = 0;
    // A file whose name begins with the database name is skipped, so its companion files are left
    // out as well. Without this, a catalogue that grows as deletions are logged would cancel out
    // the bytes freed.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && !it->is_symlink() &&
            it->path().filename().string().rfind(EventStore::kDatabaseName, 0) != 0)
            total += it->file_size();
    return total;
}

// A disk whose user-available space grows by `scale` bytes per byte deleted below root.
struct GrowingDisk {
    fs::path root;
    uint64_t base;
    uint64_t scale;
    uint64_t initial;
    DiskQuery Query()
    {
        // The tree is measured when the query is built, so only bytes removed after this point add
        // space. The lambda captures this, so the GrowingDisk must outlive every use of the
        // returned query.
        initial = TreeBytes(root);
        DiskQuery q;
        q.freeSpace = [this](const std::string&, DiskSpace& s) {
            // Worked example with base 322122560 - 25000000 and scale 10000: deleting two
            // 1000-byte files gives 297122560 + 20000000 = 317122560, which is still below the 0.3
            // GiB line of 322122560. A third file gives 327122560, which passes it.
            s.availableBytes = base + (initial - TreeBytes(root)) * scale;
            s.freeBytes = s.availableBytes + (5ull << 30);  // a root reserve that must not count
            s.totalBytes = 100ull << 30;
            return true;
        };
        return q;
    }
};

// totalBytes is left unset. When ok is false the query reports failure, and the cases below expect
// that to mean the disk is not low.
DiskQuery FakeDisk(uint64_t available, uint64_t freeAll, bool ok = true)
{
    DiskQuery q;
    q.freeSpace = [=](const std::string&, DiskSpace& s) {
        s.availableBytes = available;
        s.freeBytes = freeAll;
        return ok;
    };
    return q;
}

struct DiskQueryReset {
    // Restores the system query when the test ends, even when an ASSERT returns early, so a fake
    // query cannot leak into later tests.
    ~DiskQueryReset() { SetDiskQuery({}); }
};

}  // namespace

TEST(FreeSpace, LowByUserAvailableBytes)
{
    const uint64_t GiB = 1ull << 30;
    struct Case {
        uint64_t available, freeAll;
        bool queryOk;
        float threshold;
        bool low;
    } cases[] = {
        {322122560, 322122560, true, 0.3f, true},       // 0.3f * 2^30
        {322122576, 322122576, true, 0.3f, true},       // still rounds to 0.3f
        {322122577, 322122577, true, 0.3f, false},      // the next float up
        {323000000, 323000000, true, 0.3f, false},
        {0, 0, true, 0.3f, true},
        {GiB / 5, 3 * GiB, true, 0.3f, true},           // root reserve does not help
        {3 * GiB, GiB / 5, true, 0.3f, false},          // only f_bavail is read
        {GiB / 5, GiB / 5, false, 0.3f, false},         // query failed
        {2 * GiB, 2 * GiB, true, 2.0f, true},
        {2 * GiB + 4096, 2 * GiB + 4096, true, 2.0f, false},
    };
    // The boundary is inclusive: available space equal to the threshold counts as low, as the 2
    // GiB case with threshold 2.0 shows. Adding one 4096-byte block lifts it above.
    for (const Case& c : cases) {
        EXPECT_EQ(IsFreeSpaceLow("/rec/", c.threshold, FakeDisk(c.available, c.freeAll, c.queryOk)), c.low)
            << "available " << c.available << " free " << c.freeAll;
    }
    // An empty folder path is never reported as low, even when the disk says zero bytes.
    EXPECT_FALSE(IsFreeSpaceLow("", 0.3f, FakeDisk(0, 0)));
}

TEST(FreeSpace, WatchesWhateverFileSystemHoldsTheFolder)
{
    // Recordings often go to a tmpfs, a USB disk or a network mount: a full one is as full as a
    // local disk. A real small tmpfs (a RAM disk) with the system's own query.
    testenv::SmallDisk disk(2 << 20);
    // Mounting a tmpfs may not be permitted in the test environment, so the test is skipped rather
    // than failed.
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    EXPECT_EQ(DiskInfo().GetDriveType(disk.Path()), DriveType::RamDisk);
    // With no DiskQuery argument the system's own query is used on the real mount: 2 MiB is below
    // 0.3 GiB.
    EXPECT_TRUE(IsFreeSpaceLow(disk.Path() + "/", 0.3f));
    EXPECT_FALSE(IsFreeSpaceLow(disk.Path() + "/", 0.001f));  // 2 MiB free is above 1 MiB
}

TEST(FreeSpace, QueriesTheWholeFolderAndCanBeReplaced)
{
    DiskQueryReset reset;
    std::string seenSpace;
    DiskQuery q;
    // Reports a single available byte, which is far below the threshold. The lambda records the
    // folder it was asked about, so the test can check that the path arrives unchanged.
    q.freeSpace = [&](const std::string& f, DiskSpace& s) { seenSpace = f; s.availableBytes = 1; return true; };
    SetDiskQuery(q);
    EXPECT_TRUE(IsFreeSpaceLow("/srv/rec/cams/", 0.3f));
    EXPECT_EQ(seenSpace, "/srv/rec/cams/");

    // Back to the system: a temporary folder is real; an absent one is never low.
    SetDiskQuery({});
    // After an empty query is set, the current query is expected to fall back to a usable system
    // one instead of staying empty.
    DiskQuery sys = CurrentDiskQuery();
    ASSERT_TRUE(sys.freeSpace);
    EXPECT_FALSE(IsFreeSpaceLow(testenv::MakeTempDir("abs") + "/gone/", 0.3f));
}

TEST(LowSpaceCleaner, RecognisesOnlyItsOwnNames)
{
    // Day folders must be strict YYYY-MM-DD dates that exist on the calendar, including the
    // leap-year rules for century years, and with no year zero, no single-digit fields, other
    // separators or trailing text.
    struct Case { std::string name; bool ok; } days[] = {
        {"2014-03-01", true}, {"2000-02-29", true}, {"2012-02-29", true}, {"1900-02-29", false},
        {"2014-02-29", false}, {"2014-02-30", false}, {"2014-13-01", false}, {"2014-00-10", false},
        {"2014-04-31", false}, {"0000-01-01", false}, {"2014-3-01", false}, {"2014-03-01x", false},
        {"2014_03_01", false}, {"x014-03-01", false}, {"", false},
    };
    for (const Case& c : days) {
        int y, m, d;
        EXPECT_EQ(ParseDayFolderName(c.name, y, m, d), c.ok) << c.name;
    }
    int y = 0, m = 0, d = 0;
    ASSERT_TRUE(ParseDayFolderName("2014-03-01", y, m, d));
    // Packing year, month and day into one number checks all three parsed fields in a single
    // comparison.
    EXPECT_EQ(y * 10000 + m * 100 + d, 20140301);

    // File names accept hour 00–23, minute 00–59 and second 00–60. The camera number must be
    // positive with no leading zero, and the one 11-digit number given is rejected. The separator
    // must be the full-width colon, the extension lowercase .avi or .mkv, and an optional copy
    // number N in " (N)" must run from 2 to 999 with no leading zero.
    Case files[] = {
        {Rec("09", "05", "07", "1"), true}, {Rec("23", "59", "60", "16"), true},
        {Rec("00", "00", "00", "2147483647"), true}, {Rec("24", "00", "00", "1"), false},
        {Rec("12", "60", "00", "1"), false}, {Rec("12", "00", "61", "1"), false},
        {Rec("12", "00", "00", "0"), false}, {Rec("12", "00", "00", "01"), false},
        {Rec("12", "00", "00", "-1"), false}, {Rec("12", "00", "00", ""), false},
        {Rec("12", "00", "00", "12345678901"), false}, {Rec("1", "00", "00", "1"), false},
        {"12:00:00 #1.avi", false}, {Rec("12", "00", "00", "1") + ".bak", false},
        {std::string("12") + C + "00" + C + "00 #1.AVI", false},
        {std::string("12") + C + "00" + C + "00#1.avi", false},
        {std::string("12") + C + "00" + C + "00 #1x.avi", false},
        {"photo[20140301090507]#1.jpg", false}, {"", false},
        // Copied streams are Matroska; a name taken in the same second gets a copy number.
        {std::string("12") + C + "00" + C + "00 #1.mkv", true},
        {std::string("12") + C + "00" + C + "00 #1.MKV", false},
        {std::string("12") + C + "00" + C + "00 #1.mp4", false},
        {std::string("12") + C + "00" + C + "00 #1 (2).avi", true},
        {std::string("12") + C + "00" + C + "00 #16 (999).mkv", true},
        {std::string("12") + C + "00" + C + "00 #1 (1).avi", false},
        {std::string("12") + C + "00" + C + "00 #1 (02).avi", false},
        {std::string("12") + C + "00" + C + "00 #1 (1000).avi", false},
        {std::string("12") + C + "00" + C + "00 #1 ().avi", false},
        {std::string("12") + C + "00" + C + "00 #1(2).avi", false},
        {std::string("12") + C + "00" + C + "00 # (2).avi", false},
        {std::string("12") + C + "00" + C + "00 #1 (2)x.avi", false},
    };
    for (const Case& c : files) {
        int h, mi, s;
        uint64_t n;
        EXPECT_EQ(ParseRecordingFileName(c.name, h, mi, s, n), c.ok) << c.name;
    }
    int h = 0, mi = 0, s = 0;
    uint64_t n = 0;
    ASSERT_TRUE(ParseRecordingFileName(Rec("09", "05", "07", "12"), h, mi, s, n));
    EXPECT_EQ(h * 10000 + mi * 100 + s, 90507);
    EXPECT_EQ(n, 12u);

    RecordingName parsed;
    ASSERT_TRUE(ParseRecordingName(std::string("07") + C + "08" + C + "09 #3 (4).mkv", parsed));
    EXPECT_EQ(parsed.hour * 10000 + parsed.minute * 100 + parsed.second, 70809);
    EXPECT_EQ(parsed.camera, 3u);
    EXPECT_EQ(parsed.copy, 4);
    EXPECT_EQ(parsed.container, RecordingContainer::Mkv);
    // Making a name from a parsed one must give back exactly the same text.
    EXPECT_EQ(MakeRecordingName(parsed), std::string("07") + C + "08" + C + "09 #3 (4).mkv");
    parsed.copy = 1;
    parsed.container = RecordingContainer::Avi;
    // Copy number 1 with the Avi container gives the plain name with no "(1)" suffix, matching
    // what the parser accepts.
    EXPECT_EQ(MakeRecordingName(parsed), Rec("07", "08", "09", "3"));
}

TEST(LowSpaceCleaner, DeletesOldestUntilAboveThresholdAndKeepsEverythingElse)
{
    fs::path save = fs::path(testenv::MakeTempDir("save"));
    fs::path outside = fs::path(testenv::MakeTempDir("outside"));
    // Recordings, oldest first.
    MakeOwn(save, "2014-03-01/" + Rec("09", "05", "07", "1"));
    MakeOwn(save, "2014-03-01/" + Rec("09", "05", "07", "2"));
    MakeOwn(save, "2014-03-02/" + Rec("08", "00", "00", "1"));  // in use: the run in progress
    MakeOwn(save, "2014-03-02/" + Rec("10", "00", "00", "1"));
    // Recordings are taken oldest first, and the in-use one is passed over. Here three deletions
    // bring space back, so the 23:00 file is never reached.
    MakeOwn(save, "2014-03-02/" + Rec("23", "00", "00", "1"));  // left: space is back before it
    // Not Wardex's recordings, or not where Wardex puts them: never touched.
    std::vector<fs::path> foreign = {
        save / "2014-02-30" / Rec("01", "00", "00", "1"),
        save / "x2014-02-27" / Rec("01", "00", "00", "1"),
        save / "2014-02-28" / "12:00:00 #1.avi",
        save / "2014-02-28" / Rec("12", "00", "00", "0"),
        save / "2014-02-28" / Rec("24", "00", "00", "1"),
        save / "2014-02-28" / (Rec("12", "00", "00", "1") + ".bak"),
        save / "2014-02-28" / "notes.txt",
        save / "sub" / "2014-02-01" / Rec("01", "00", "00", "1"),
        save / Rec("01", "00", "00", "1"),
        save / "20140301090507[x]#1.jpg",
        outside / "2014-01-01" / Rec("00", "00", "00", "1"),
        outside / "target.avi",
    };
    for (const fs::path& p : foreign)
        MakeFile(p);
    // A directory that carries a valid recording name must not be removed as if it were a file.
    fs::create_directories(save / "2014-02-28" / Rec("00", "00", "00", "5"));  // a folder, not a file
    fs::create_directory_symlink(outside / "2014-01-01", save / "2014-01-01");  // linked day folder
    fs::create_symlink(outside / "target.avi", save / "2014-03-02" / Rec("00", "00", "00", "9"));
    // The symlink is entered in the catalogue, yet the test still expects it to survive. Catalogue
    // membership alone is not enough; a link is never followed or deleted.
    EventStore::Open(save.string())->EnterFile("2014-03-02/" + Rec("00", "00", "00", "9"));  // a link all the same

    // Each deleted recording (1000 bytes) gives 10 MB; three are needed to pass 0.3 GiB.
    GrowingDisk disk{save, 322122560ull - 25000000ull, 10000, 0};
    DiskQuery q = disk.Query();
    // The run's file named another way: doubled slash and a "." step.
    std::vector<std::string> inUse = {save.string() + "//2014-03-02/./" + Rec("08", "00", "00", "1")};

    CleanupResult r = CleanupOldRecordings(save.string() + "/", inUse, 0.3f, q);
    EXPECT_EQ(r.outcome, CleanupResult::Recovered);
    std::vector<std::string> expected = {"2014-03-01/" + Rec("09", "05", "07", "1"),
                                         "2014-03-01/" + Rec("09", "05", "07", "2"),
                                         "2014-03-02/" + Rec("10", "00", "00", "1")};
    EXPECT_EQ(r.deletedFiles, expected);
    // Only the first day folder is left empty and removed. The second still holds the in-use
    // recording, the 23:00 recording and the link.
    EXPECT_EQ(r.removedFolders, std::vector<std::string>{"2014-03-01"});
    EXPECT_FALSE(fs::exists(save / "2014-03-01"));
    EXPECT_TRUE(fs::exists(save / "2014-03-02" / Rec("08", "00", "00", "1")));
    EXPECT_TRUE(fs::exists(save / "2014-03-02" / Rec("23", "00", "00", "1")));
    EXPECT_TRUE(fs::is_symlink(save / "2014-03-02" / Rec("00", "00", "00", "9")));
    EXPECT_TRUE(fs::is_symlink(save / "2014-01-01"));
    EXPECT_TRUE(fs::is_directory(save / "2014-02-28" / Rec("00", "00", "00", "5")));
    for (const fs::path& p : foreign)
        EXPECT_TRUE(fs::exists(p)) << p;
    // The same GrowingDisk query now sees the freed bytes and reports that space is above the
    // threshold.
    EXPECT_FALSE(IsFreeSpaceLow(save.string(), 0.3f, q));
    EXPECT_EQ(r.statusText, "磁盘空间不足，已删除最早的录像：3个文件（2014-03-01、2014-03-02），已删除空文件夹：2014-03-01");
}

TEST(LowSpaceCleaner, OrdersByDateTimeAndCameraNumberAndSaysWhenStillLow)
{
    fs::path save = fs::path(testenv::MakeTempDir("order"));
    std::vector<std::string> all = {
        "2013-12-31/" + Rec("23", "59", "59", "1"), "2014-01-01/" + Rec("00", "00", "00", "2"),
        "2014-01-01/" + Rec("00", "00", "00", "10"), "2014-01-01/" + Rec("00", "00", "01", "1"),
        "2014-10-01/" + Rec("00", "00", "00", "1"),
    };
    // Files are created in reverse, so their order on disk cannot explain the result. The cleaner
    // is expected to sort by date, time and then camera number as a number, so camera 2 comes
    // before camera 10.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        MakeOwn(save, *it);
    MakeFile(save / "2014-10-01" / "keep.txt");
    // Available space stays at 1000 bytes whatever is deleted, so every recording goes and the
    // outcome is StillLow. The large freeAll value must not count as available space.
    CleanupResult r = CleanupOldRecordings(save.string(), {}, 0.3f, FakeDisk(1000, 1ull << 32));
    EXPECT_EQ(r.outcome, CleanupResult::StillLow);
    EXPECT_EQ(r.deletedFiles, all);
    // The last day folder survives because keep.txt is not a recording, so only the first two
    // folders are removed.
    EXPECT_EQ(r.removedFolders, (std::vector<std::string>{"2013-12-31", "2014-01-01"}));
    EXPECT_TRUE(fs::exists(save / "2014-10-01" / "keep.txt"));
    EXPECT_EQ(r.statusText, "磁盘空间不足，已删除最早的录像：5个文件（2013-12-31、2014-01-01、2014-10-01），"
                            "已删除空文件夹：2013-12-31、2014-01-01。空间仍然不足，请清理磁盘！");
}

TEST(LowSpaceCleaner, CountsFreedBlocksWhenTheFileSystemReportsThemLate)
{
    fs::path save = fs::path(testenv::MakeTempDir("lazy"));
    for (const char* n : {"1", "2", "3", "4"})
        MakeOwn(save, "2014-03-01/" + Rec("09", "00", "00", n), 65536);
    struct stat st;
    ASSERT_EQ(::stat((save / "2014-03-01" / Rec("09", "00", "00", "1")).c_str(), &st), 0);
    // st_blocks is in 512-byte units, so block is the space the file really takes on disk, which
    // can differ from its 65536-byte length.
    const uint64_t block = static_cast<uint64_t>(st.st_blocks) * 512;
    ASSERT_GT(block, 0u);
    // The disk keeps saying 0 bytes (space handed back later); two files' blocks pass the threshold.
    const float threshold = BytesToGiB(block + block / 2);
    CleanupResult r = CleanupOldRecordings(save.string(), {}, threshold, FakeDisk(0, 0));
    EXPECT_EQ(r.outcome, CleanupResult::Recovered);
    EXPECT_EQ(r.deletedFiles, (std::vector<std::string>{"2014-03-01/" + Rec("09", "00", "00", "1"),
                                                        "2014-03-01/" + Rec("09", "00", "00", "2")}));
    EXPECT_TRUE(fs::exists(save / "2014-03-01" / Rec("09", "00", "00", "3")));
}

TEST(LowSpaceCleaner, DiskFullWhenNothingMayBeDeleted)
{
    fs::path save = fs::path(testenv::MakeTempDir("full"));
    fs::path link = fs::path(testenv::MakeTempDir("alias")) / "cams";
    fs::create_directory_symlink(save, link);
    MakeOwn(save, "2014-03-02/" + Rec("08", "00", "00", "1"));
    MakeOwn(save, "2014-03-02/" + Rec("08", "00", "00", "2"));
    MakeOwn(save, "2014-03-02/" + Rec("07", "00", "00", "3"), 1000, false);  // just written
    MakeFile(save / "2014-03-02" / "other.avi");
    // The run's files, named through a link to the save folder.
    std::vector<std::string> inUse = {(link / "2014-03-02" / Rec("08", "00", "00", "1")).string(),
                                      (link / "2014-03-02" / Rec("08", "00", "00", "2")).string()};
    // Both in-use paths go through the symlink, so they match only if the cleaner resolves links
    // before comparing. other.avi is not catalogued and so is counted neither as kept nor as
    // deletable.
    CleanupResult r = CleanupOldRecordings(save.string(), inUse, 0.3f, FakeDisk(0, 0));
    EXPECT_EQ(r.outcome, CleanupResult::NothingToDelete);
    EXPECT_TRUE(r.deletedFiles.empty());
    EXPECT_TRUE(r.removedFolders.empty());
    // The text says which rule kept the recordings there are: two are written by the run, one
    // was written a moment ago.
    EXPECT_EQ(r.keptInUse, 2);
    EXPECT_EQ(r.keptRecent, 1);
    EXPECT_EQ(r.statusText, "磁盘空间不足：2个录像正在录制，1个录像刚写完（120秒内，可能仍在被写入），按规则不删除；请清理磁盘！");
    // Nothing was deleted: the three recordings and other.avi are the directory's four entries.
    EXPECT_EQ(std::distance(fs::directory_iterator(save / "2014-03-02"), fs::directory_iterator()), 4);

    // Without the recency guard the just-written file is the only one that may go.
    r = CleanupOldRecordings(save.string(), inUse, 0.3f, FakeDisk(0, 0), nullptr, 0);
    EXPECT_EQ(r.deletedFiles, std::vector<std::string>{"2014-03-02/" + Rec("07", "00", "00", "3")});

    // A save folder that is gone: nothing to delete either.
    r = CleanupOldRecordings(save.string() + "/nope", {}, 0.3f, FakeDisk(0, 0));
    EXPECT_EQ(r.outcome, CleanupResult::NothingToDelete);
}

TEST(LowSpaceCleaner, NothingHappensWhenNotLowOrCancelled)
{
    fs::path save = fs::path(testenv::MakeTempDir("calm"));
    MakeOwn(save, "2014-03-01/" + Rec("09", "05", "07", "1"));
    const DiskQuery cases[] = {
        FakeDisk(1ull << 31, 1ull << 31),
        FakeDisk(0, 0, false),
    };
    for (const DiskQuery& q : cases) {
        CleanupResult r = CleanupOldRecordings(save.string(), {}, 0.3f, q);
        EXPECT_EQ(r.outcome, CleanupResult::NotLow);
        EXPECT_TRUE(r.statusText.empty());
    }
    std::atomic<bool> cancel{true};
    // The cancel flag is already set when the cleaner starts, so it stops before deleting
    // anything, as the surviving file shows.
    CleanupResult r = CleanupOldRecordings(save.string(), {}, 0.3f, FakeDisk(0, 0), &cancel);
    EXPECT_EQ(r.outcome, CleanupResult::Cancelled);
    EXPECT_TRUE(r.statusText.empty());
    EXPECT_TRUE(fs::exists(save / "2014-03-01" / Rec("09", "05", "07", "1")));
}

TEST(LowSpaceCleaner, OneThreadAtATimeAndItsTextReported)
{
    DiskQueryReset reset;
    std::mutex textMutex;
    std::string lastText;
    auto report = [&](const std::string& text) {
        std::lock_guard lock(textMutex);
        lastText = text;
    };
    auto said = [&] {
        std::lock_guard lock(textMutex);
        return lastText;
    };

    fs::path save = fs::path(testenv::MakeTempDir("thread"));
    MakeOwn(save, "2014-03-01/" + Rec("09", "05", "07", "1"));
    auto entered = std::make_shared<std::atomic<int>>(0);
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto freed = std::make_shared<std::atomic<bool>>(false);
    DiskQuery q;
    // The query blocks for up to 2000 × 10 ms = 20 s until the gate opens. This keeps the cleanup
    // thread running while the test tries to start a second one. Once the day folder is gone it
    // reports 2 GiB, so the cleaner stops after one file.
    q.freeSpace = [=](const std::string& folder, DiskSpace& s) {
        ++*entered;
        for (int i = 0; i < 2000 && !gate->load(); ++i)  // held until the test opens the gate
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s.availableBytes = fs::exists(fs::path(folder) / "2014-03-01") ? 0 : (1ull << 31);
        return true;
    };
    SetDiskQuery(q);

    ASSERT_TRUE(StartLowSpaceCleanup(save.string(), {}, 0.3f, report));
    ASSERT_TRUE(testenv::WaitFor([&] { return entered->load() > 0; }, 20000));
    EXPECT_TRUE(IsLowSpaceCleanupRunning());
    // Starting again while a cleanup runs returns false at once and queues nothing.
    EXPECT_FALSE(StartLowSpaceCleanup(save.string(), {}, 0.3f));  // the second returns at once
    EXPECT_FALSE(StartLowSpaceCleanup(save.string(), {}, 0.3f));
    gate->store(true);
    ASSERT_TRUE(testenv::WaitFor([] { return !IsLowSpaceCleanupRunning(); }, 20000));
    // Waiting on the singleton ensures the thread has finished its work before the folder and the
    // reported text are checked.
    LowSpaceCleaner::Instance().Wait();
    EXPECT_FALSE(fs::exists(save / "2014-03-01"));
    ASSERT_TRUE(testenv::WaitFor([&] { return !said().empty(); }, 5000));
    EXPECT_EQ(said(), "磁盘空间不足，已删除最早的录像：1个文件（2014-03-01），已删除空文件夹：2014-03-01");

    // Once it has finished, the next tick may start another; with nothing left it says the disk is full.
    q.freeSpace = [](const std::string&, DiskSpace& s) { s.availableBytes = 0; return true; };
    SetDiskQuery(q);
    ASSERT_TRUE(StartLowSpaceCleanup(save.string(), {}, 0.3f, report));
    LowSpaceCleaner::Instance().Wait();
    EXPECT_FALSE(IsLowSpaceCleanupRunning());
    EXPECT_EQ(said(), "磁盘空间不足，且没有可删除的旧录像，请清理磁盘！");
}

TEST(LowSpaceCleaner, StopAtExitEndsTheThreadBeforeItDeletes)
{
    DiskQueryReset reset;
    fs::path save = fs::path(testenv::MakeTempDir("exit"));
    MakeOwn(save, "2014-03-01/" + Rec("09", "05", "07", "1"));
    auto entered = std::make_shared<std::atomic<int>>(0);
    auto gate = std::make_shared<std::atomic<bool>>(false);
    DiskQuery q;
    q.freeSpace = [=](const std::string&, DiskSpace& s) {
        ++*entered;
        // The thread is held inside the query. The opener releases it 100 ms after the stop
        // request, so the only thing that can keep the file is the stop being honoured before any
        // deletion.
        for (int i = 0; i < 2000 && !gate->load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s.availableBytes = 0;
        return true;
    };
    SetDiskQuery(q);
    ASSERT_TRUE(StartLowSpaceCleanup(save.string(), {}));
    ASSERT_TRUE(testenv::WaitFor([&] { return entered->load() > 0; }, 20000));
    std::thread opener([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate->store(true);
    });
    StopLowSpaceCleanup();  // sets the stop request, then joins
    opener.join();
    EXPECT_FALSE(IsLowSpaceCleanupRunning());
    EXPECT_TRUE(fs::exists(save / "2014-03-01" / Rec("09", "05", "07", "1")));
}

TEST(LowSpaceCleaner, DeletedRecordingsTakeTheirEventsAlong)
{
    fs::path save = fs::path(testenv::MakeTempDir("events"));
    const std::string oldest = "2014-03-01/" + Rec("09", "05", "07", "1");
    const std::string kept = "2014-03-02/" + Rec("10", "00", "00", "1");
    MakeOwn(save, oldest);
    MakeOwn(save, kept);
    {
        auto store = EventStore::Open(save.string());
        ASSERT_TRUE(store);
        for (const std::string& rec : {oldest, oldest, kept}) {
            EventRecord e;
            e.camera = 1;
            e.startMs = 1393650000000;
            e.recording = rec;
            // Each event carries a non-empty thumbnail, so the test can later check that the
            // surviving event's thumbnail is still stored.
            e.thumbnail = {0xFF, 0xD8, 0xFF, 0xD9};
            ASSERT_GT(store->Add(e), 0);
        }
    }
    // One deleted recording (1000 bytes) gives 30 MB: enough to pass 0.3 GiB.
    GrowingDisk disk{save, 322122560ull - 25000000ull, 30000, 0};
    LowSpaceJob job;
    job.saveFolder = save.string() + "/";
    job.thresholdGiB = 0.3f;
    job.disk = disk.Query();
    // LowSpaceProc runs the job on this thread, so the results can be checked as soon as it
    // returns.
    LowSpaceProc(job);
    EXPECT_FALSE(fs::exists(save / oldest));
    EXPECT_TRUE(fs::exists(save / EventStore::kDatabaseName));
    auto store = EventStore::Open(save.string());
    const auto left = store->Between(0, INT64_MAX);
    // Both events pointing at the deleted recording are gone, while the database file itself and
    // the event of the kept recording remain.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].recording, kept);
    EXPECT_FALSE(store->Thumbnail(left[0].id).empty());
}
