// The player's listing of the record folder and its time arithmetic: days, recordings and photos
// by their names, frames and wall-clock seconds, typed times, the playing clock.
#include "MkvFixtures.h"
#include "media/AviScan.h"
#include "media/MkvScan.h"
#include "media/MkvTags.h"
#include "media/PlaybackClock.h"
#include "media/RecordingIndex.h"
#include "support/TestEnv.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Writes `bytes` copies of 'x', creating or truncating the file, so listings see it with a known
// size; the recordings below use 10 bytes, and `sizeBytes` is checked against that.
void Touch(const std::string& path, size_t bytes = 1)
{
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// TZ for one test, so local times are the same on every machine.
class ScopedTimeZone {
public:
    // tzset after ScopedEnv has set TZ makes the C library's local-time conversions, including
    // LocalTime's results, use the new zone.
    explicit ScopedTimeZone(const char* tz) : m_env("TZ", tz) { tzset(); }
    ~ScopedTimeZone() { tzset(); }

private:
    testenv::ScopedEnv m_env;
};

// A day with an empty path has no folder and exists only through its photos; the suffix lets one
// vector comparison check both the order and which days are photo-only.
std::string DayName(const RecordingDay& d) { return d.name + (d.path.empty() ? "(photos)" : ""); }

}  // namespace

// Builds a temporary record root with real day folders and decoys, recordings and decoys in one
// day, and photos with decoys in the root itself, then checks which names are accepted and in what
// order.
TEST(RecordingIndex, ListsDaysRecordingsAndPhotosByTheProgramsNamesOnly)
{
    const std::string root = testenv::MakeTempDir("recindex") + "/";
    // Only folders named as a real YYYY-MM-DD date count: 2014-02-30, an unpadded month, a letter
    // in the day, an extra suffix and a plain word are all left out of the expected list.
    for (const char* d : {"2014-03-01", "2014-03-10", "2013-12-31",
                          // not days: impossible dates, other spellings, other folders
                          "2014-02-30", "2014-3-05", "2014-03-1x", "notes", "2014-03-01.bak"})
        fs::create_directories(root + d);
    // A regular file named as a day is not a day: 2014-03-11 does not appear in the expected list.
    Touch(root + "2014-03-11");                        // a file with a day's name
    // A symlink to a day folder under a non-day name is not listed; its target 2014-03-10 still
    // appears once.
    fs::create_directory_symlink(root + "2014-03-10", root + "2015-01-01.lnk");
    const std::string day = root + "2014-03-01/";
    // Names are "HH：MM：SS #camera" with full-width colons. The expected listing drops ".MKV",
    // ".mkv.part" and the "(1)" copy, so copies start at 2. ASCII colons, "#01", ".AVI", hour 24,
    // an empty camera, a space before the extension, and a photo name inside the day folder are
    // rejected.
    for (const char* f : {"09：05：07 #2.avi", "09：05：07 #10.avi", "09：05：07 #1.avi", "08：00：00 #3.avi",
                          "23：59：59 #1.avi", "09：05：07 #4.mkv", "09：05：07 #2 (2).avi", "09：05：07 #2 (10).mkv",
                          "09：05：07 #4.MKV", "09：05：07 #4.mkv.part", "09：05：07 #4 (1).mkv",
                          // not recordings of ours
                          "09:05:07 #1.avi", "09：05：07 #01.avi", "09：05：07 #1.AVI", "09：05：07 #1.avi.part",
                          "readme.txt", "24：00：00 #1.avi", "09：05：07 #.avi", "09：05：07 #1 .avi",
                          "[20140301090531]#1.jpg"})
        Touch(day + f, 10);
    // A folder named like a recording is not listed as one.
    fs::create_directory(day + "10：00：00 #1.avi");   // a folder with a recording's name
    // Photos live in the root as "[YYYYMMDDHHMMSS]#camera.jpg". The 03-02 and 03-12 photos have no
    // day folder and so create photo-only days. Decoys: 13 digits, "#01", hour 25, no brackets,
    // ".png", 30 February.
    for (const char* f : {"[20140301090530]#1.jpg", "[20140301090530]#2.jpg", "[20140301070000]#3.jpg",
                          "[20140302090000]#1.jpg", "[20140312080000]#4.jpg",
                          // not photos of ours
                          "[2014030109053]#1.jpg", "[20140301090530]#01.jpg", "[20140301250000]#1.jpg",
                          "20140301090530#1.jpg", "[20140301090530]#1.png", "[20140230090000]#1.jpg"})
        Touch(root + f);

    std::vector<RecordingDay> days = ListRecordingDays(root);
    std::vector<std::string> names;
    for (const RecordingDay& d : days)
        names.push_back(DayName(d));
    // Newest first; days that only have photos come along without a folder.
    EXPECT_EQ(names, (std::vector<std::string>{"2014-03-12(photos)", "2014-03-10", "2014-03-02(photos)",
                                               "2014-03-01", "2013-12-31"}));
    // ASSERT rather than EXPECT, so indexing days[3] below never runs past the end.
    ASSERT_EQ(days.size(), 5u);
    // Index 3 is 2014-03-01 in the newest-first order checked above.
    const RecordingDay& d = days[3];
    // The day's path keeps the trailing slash, since `day` was built with one.
    EXPECT_EQ(d.path, day);
    // Packs the date into one number, e.g. 2014*10000 + 3*100 + 1 = 20140301, so one comparison
    // checks all three fields.
    EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20140301);

    // The root is passed as well as the day because a day's photos are read from the root, not
    // from the day folder.
    DayListing l = ListRecordingDay(root, d);
    std::vector<std::string> files;
    for (const RecordingFile& r : l.recordings)
        files.push_back(r.name);
    // By start time, then by camera number (10 after 2), then by copy number (10 after 2).
    EXPECT_EQ(files, (std::vector<std::string>{"08：00：00 #3.avi", "09：05：07 #1.avi", "09：05：07 #2.avi",
                                               "09：05：07 #2 (2).avi", "09：05：07 #2 (10).mkv", "09：05：07 #4.mkv",
                                               "09：05：07 #10.avi", "23：59：59 #1.avi"}));
    // Guards the indexes up to 6 used below.
    ASSERT_EQ(l.recordings.size(), 8u);
    // Entry 4 is "09：05：07 #2 (10).mkv": the copy number and camera are parsed as numbers, not
    // text.
    EXPECT_EQ(l.recordings[4].copy, 10);
    EXPECT_EQ(l.recordings[4].camera, 2u);
    // sizeBytes comes from the file's size on disk: Touch wrote 10 bytes.
    EXPECT_EQ(l.recordings[5].sizeBytes, 10u);
    EXPECT_EQ(l.recordings[5].path, day + "09：05：07 #4.mkv");
    const RecordingFile& r = l.recordings[6];
    EXPECT_EQ(r.path, day + "09：05：07 #10.avi");
    EXPECT_EQ(r.camera, 10u);
    // 9*10000 + 5*100 + 7 = 90507 checks hour, minute and second in one comparison.
    EXPECT_EQ(r.hour * 10000 + r.minute * 100 + r.second, 90507);
    // start joins the day's date with the name's clock time as local time.
    EXPECT_EQ(r.start, LocalTime(2014, 3, 1, 9, 5, 7));
    EXPECT_EQ(r.sizeBytes, 10u);

    std::vector<std::string> photos;
    for (const PhotoFile& p : l.photos)
        photos.push_back(p.name);
    // Only that day's photos, ordered by time and then by camera. The 03-02 and 03-12 photos and
    // the jpg inside the day folder are absent.
    EXPECT_EQ(photos, (std::vector<std::string>{"[20140301070000]#3.jpg", "[20140301090530]#1.jpg",
                                                "[20140301090530]#2.jpg"}));
    // A photo's path points into the root.
    EXPECT_EQ(l.photos[1].path, root + "[20140301090530]#1.jpg");
    EXPECT_EQ(l.photos[1].taken, LocalTime(2014, 3, 1, 9, 5, 30));

    // A photo-only day lists its photos and no recordings; a missing folder lists nothing.
    DayListing photoDay = ListRecordingDay(root, days[0]);
    EXPECT_TRUE(photoDay.recordings.empty());
    // days[0] is 2014-03-12, whose single photo is "[20140312080000]#4.jpg", so its camera is 4.
    ASSERT_EQ(photoDay.photos.size(), 1u);
    EXPECT_EQ(photoDay.photos[0].camera, 4u);
    // A root that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(ListRecordingDays(root + "missing/").empty());
    // Without the trailing slash the same.
    EXPECT_EQ(ListRecordingDays(root.substr(0, root.size() - 1)).size(), 5u);
}

TEST(RecordingIndex, PhotoNames)
{
    // Fields default to zero so a rejected case needs only its name and false.
    struct Case { const char* name; bool ok; int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0; uint64_t n = 0; };
    // Second 60 is accepted, and so are 29 February in a leap year and a ten-digit camera. Camera
    // 0, eleven digits, a missing '#', ".jpeg", a letter in the stamp, missing brackets and the
    // empty string are rejected.
    const Case cases[] = {
        {"[20140301090507]#1.jpg", true, 2014, 3, 1, 9, 5, 7, 1},
        {"[20001231235960]#16.jpg", true, 2000, 12, 31, 23, 59, 60, 16},
        {"[20240229000000]#1234567890.jpg", true, 2024, 2, 29, 0, 0, 0, 1234567890},
        {"[20230229000000]#1.jpg", false},   // no 29 February in 2023
        {"[20140301240000]#1.jpg", false},
        {"[20140301096000]#1.jpg", false},
        {"[20140301090507]#0.jpg", false},
        {"[20140301090507]#12345678901.jpg", false},
        {"[20140301090507]1.jpg", false},
        {"[20140301090507]#1.jpeg", false},
        {"[2014030109050a]#1.jpg", false},
        {"20140301090507#1.jpg", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // Outputs are reset for each case and compared only when parsing should succeed.
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        uint64_t n = 0;
        EXPECT_EQ(ParsePhotoFileName(c.name, y, mo, d, h, mi, s, n), c.ok) << c.name;
        if (c.ok) {
            // Compared as vectors so a failure prints all six fields together.
            EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s})) << c.name;
            EXPECT_EQ(n, c.n) << c.name;
        }
    }
}

TEST(RecordingIndex, FileInUseBySameFileOrSamePath)
{
    const std::string dir = testenv::MakeTempDir("inuse");
    Touch(dir + "/a.avi");
    Touch(dir + "/b.avi");
    fs::create_symlink(dir + "/a.avi", dir + "/link.avi");
    fs::create_hard_link(dir + "/a.avi", dir + "/hard.avi");
    // A match is by the same file or by the same path. The empty entry must match nothing, and the
    // not-yet-created path can only match by its spelling.
    const std::vector<std::string> inUse = {"", dir + "/a.avi", dir + "/not-yet-created.avi"};
    EXPECT_TRUE(IsFileInUse(dir + "/a.avi", inUse));
    // Differently spelled paths, "./" and a doubled slash, to the same file still match.
    EXPECT_TRUE(IsFileInUse(dir + "/./a.avi", inUse));
    EXPECT_TRUE(IsFileInUse(dir + "//a.avi", inUse));
    EXPECT_TRUE(IsFileInUse(dir + "/link.avi", inUse));
    // A hard link is another name for a.avi's file, so it counts as in use.
    EXPECT_TRUE(IsFileInUse(dir + "/hard.avi", inUse));
    EXPECT_TRUE(IsFileInUse(dir + "/not-yet-created.avi", inUse));
    // b.avi is a different file and its path is not listed.
    EXPECT_FALSE(IsFileInUse(dir + "/b.avi", inUse));
    EXPECT_FALSE(IsFileInUse(dir + "/a.avi", {}));
}

TEST(PlaybackClock, FramesSecondsAndLengths)
{
    struct Case { FrameRate rate; int64_t frame; int64_t ms; int64_t second; };
    // Frame ms rounds down: at 15/2 (7.5 per second) frame 8 is 8*1000*2/15 = 1066.7 → 1066. At
    // 30000/1001, frame 30 is exactly 1001 and frame 29 is 967.6 → 967. A negative frame or a zero
    // rate gives 0, and 400 days at 8 frames a second must not overflow.
    const Case cases[] = {
        {{8, 1}, 0, 0, 0},         {{8, 1}, 7, 875, 0},          {{8, 1}, 8, 1000, 1},
        {{8, 1}, 80, 10000, 10},   {{15, 2}, 8, 1066, 1},        {{30000, 1001}, 30, 1001, 1},
        {{30000, 1001}, 29, 967, 0}, {{8, 1}, -3, 0, 0},          {{0, 1}, 50, 0, 0},
        {{8, 1}, 8LL * 3600 * 24 * 400, 3600LL * 24 * 400 * 1000, 3600LL * 24 * 400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameMs(c.frame, c.rate), c.ms) << c.rate.rate << "/" << c.rate.scale << " " << c.frame;
        EXPECT_EQ(FrameSecond(c.frame, c.rate), c.second) << c.rate.rate << "/" << c.rate.scale << " " << c.frame;
    }
    struct First { FrameRate rate; int64_t seconds; int64_t frame; };
    // The first frame whose time is at or after the second: at 15/2, second 1 gives frame 8 (1066
    // ms; frame 7 is 933 ms), and second 2 gives frame 15 at exactly 2000 ms. Negative seconds
    // give 0.
    for (First f : {First{{8, 1}, 0, 0}, {{8, 1}, 5, 40}, {{8, 1}, -2, 0}, {{15, 2}, 1, 8}, {{15, 2}, 2, 15},
                    {{30000, 1001}, 1, 30}, {{25, 1}, 3600, 90000}}) {
        const int64_t frame = FirstFrameAtOrAfter(f.seconds, f.rate);
        EXPECT_EQ(frame, f.frame) << f.seconds;
        // It is the first frame of that second: the one before starts earlier.
        if (frame > 0) {
            EXPECT_GE(FrameMs(frame, f.rate), f.seconds * 1000);
            EXPECT_LT(FrameMs(frame - 1, f.rate), f.seconds * 1000);
        }
    }
    struct Length { int64_t s; const char* text; };
    // m:ss under an hour, h:mm:ss from an hour on, with hours not wrapped at a day: 90061 =
    // 25*3600 + 60 + 1 gives "25:01:01". Negative lengths show as 0:00.
    for (Length l : {Length{0, "0:00"}, {-5, "0:00"}, {9, "0:09"}, {59, "0:59"}, {60, "1:00"}, {3599, "59:59"},
                     {3600, "1:00:00"}, {90061, "25:01:01"}})
        EXPECT_EQ(FormatLength(l.s), l.text) << l.s;
}

TEST(PlaybackClock, TypedTimes)
{
    struct Case { const char* text; bool ok; bool date = false; int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0; };
    // Accepted: an hour of one or two digits, two-digit minutes and optional two-digit seconds,
    // surrounding spaces, full-width colons, and an optional YYYY-MM-DD date followed by one or
    // more spaces. Rejected: hour 24, minute or second 60, a fourth field, a date alone, no space
    // after the date, an impossible date and a sign.
    const Case cases[] = {
        {"14:32", true, false, 0, 0, 0, 14, 32, 0},
        {"14:32:10", true, false, 0, 0, 0, 14, 32, 10},
        {" 9:05 ", true, false, 0, 0, 0, 9, 5, 0},
        {"09:05:07", true, false, 0, 0, 0, 9, 5, 7},
        {"14：32", true, false, 0, 0, 0, 14, 32, 0},        // full-width colon from an input method
        {"14：32：10", true, false, 0, 0, 0, 14, 32, 10},
        {"\xE3\x80\x80" "14:32", true, false, 0, 0, 0, 14, 32, 0},  // full-width space
        {"2014-03-01 09:05:12", true, true, 2014, 3, 1, 9, 5, 12},  // as the label shows it
        {"2014-03-01   23:59", true, true, 2014, 3, 1, 23, 59, 0},
        {"", false}, {"14", false}, {"14:3", false}, {"14:320", false}, {"24:00", false}, {"14:60", false},
        {"14:32:60", false}, {"14:32:1", false}, {"x14:32", false}, {"14:32:10:00", false}, {"14-32", false},
        {"2014-02-30 10:00", false}, {"2014-03-01", false}, {"2014-03-0110:00", false}, {"-1:30", false},
    };
    for (const Case& c : cases) {
        TypedTime t;
        // ASSERT stops the test at the first wrong verdict, before fields of a failed parse would
        // be read.
        ASSERT_EQ(ParseTypedTime(c.text, t), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(t.hasDate, c.date) << c.text;
        EXPECT_EQ(std::vector<int>({t.hour, t.minute, t.second}), std::vector<int>({c.h, c.mi, c.s})) << c.text;
        // Date fields are only compared when a date was typed.
        if (c.date) {
            EXPECT_EQ(std::vector<int>({t.year, t.month, t.day}), std::vector<int>({c.y, c.mo, c.d})) << c.text;
        }
    }
}

TEST(PlaybackClock, TypedTimeWithinARecordingAcrossMidnight)
{
    // With UTC, local and UTC times agree, so s0 and the offsets below are exact seconds.
    ScopedTimeZone utc("UTC");
    // The recording runs from 23:59:00 on 1 March to 00:02:00 on 2 March (180000 ms).
    const time_t start = LocalTime(2014, 3, 1, 23, 59, 0);  // three minutes long, past midnight
    const int64_t lengthMs = 180000;
    struct Case { const char* text; int64_t startMs; bool ok; int64_t offset = 0; };
    const int64_t s0 = int64_t(start) * 1000;
    // A time without a date is placed on whichever day puts it inside the recording: "00:00" is 2
    // March, 60 s after start. "00:02" fails at s0 because no frame falls in that second, and it
    // succeeds once the start moves 400 ms later. A typed date must be the right day.
    for (Case c : {Case{"23:59", s0, true, 0}, {"23:59:30", s0, true, 30}, {"00:00", s0, true, 60},
                   {"00:01:59", s0, true, 179}, {"00:02", s0, false}, {"23:58:59", s0, false}, {"12:00", s0, false},
                   {"2014-03-02 00:00:10", s0, true, 70}, {"2014-03-01 00:00:10", s0, false},
                   {"2014-03-03 00:00:10", s0, false},
                   // The first frame 0.4 s into 23:59:00: that second still has frames, and so has
                   // 00:02:00, up to 0.4 s into it.
                   {"23:59", s0 + 400, true, 0}, {"23:58:59", s0 + 400, false}, {"00:02", s0 + 400, true, 180},
                   {"00:02:01", s0 + 400, false}}) {
        TypedTime t;
        ASSERT_TRUE(ParseTypedTime(c.text, t)) << c.text;
        time_t when = 0;
        // `when` is only meaningful, and compared, when resolving succeeds.
        EXPECT_EQ(ResolveTypedTime(t, c.startMs, lengthMs, when), c.ok) << c.text << " " << c.startMs - s0;
        if (c.ok) {
            EXPECT_EQ(when - start, c.offset) << c.text;
        }
    }
    // Frame 8*61+7 = 495 is 61.875 s in, which rounds down to start + 61.
    EXPECT_EQ(FrameWallTime(s0, 8 * 61 + 7, {8, 1}), start + 61);
    // A first frame taken 0.6 s into a second: frame 3 (0.375 s later) is still in it, frame 4 is not.
    EXPECT_EQ(FrameWallTime(s0 + 600, 3, {8, 1}), start);
    // 600 + 4*125 = 1100 ms crosses into the next second, while frame 3 at 975 ms does not.
    EXPECT_EQ(FrameWallTime(s0 + 600, 4, {8, 1}), start + 1);
    // -1500 ms is rounded toward minus infinity to -2, not toward zero to -1.
    EXPECT_EQ(FrameWallTime(-1500, 0, {8, 1}), -2);  // rounded down before 1970 too
    struct FirstMs { int64_t ms; int64_t frame; };
    // At 8 per second frame k starts at k*125 ms: 1 and 125 give frame 1, 126 gives 2, 400 gives 4
    // (frame 3 is at 375), 4000 gives 32, and negatives give 0.
    for (FirstMs f : {FirstMs{-5, 0}, {0, 0}, {1, 1}, {125, 1}, {126, 2}, {400, 4}, {4000, 32}}) {
        EXPECT_EQ(FirstFrameAtOrAfterMs(f.ms, {8, 1}), f.frame) << f.ms;
    }
}

TEST(RecordingIndex, FirstFrameTimeFromTheFileCreationWhenItIsNearTheName)
{
    const std::string dir = testenv::MakeTempDir("created");
    const std::string path = dir + "/f.avi";
    Touch(path);
    // STATX_BTIME asks for the creation time; stx_mask says whether the file system supplied it.
    struct statx stx;
    ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx), 0);
    const time_t now = time(nullptr);
    // The name's time is 5 s before now, and the file was created after it, within a few seconds.
    const int64_t nameMs = int64_t(now - 5) * 1000;
    if (!(stx.stx_mask & STATX_BTIME)) {
        // This file system keeps no creation time: the name's time it is.
        EXPECT_EQ(RecordingStartMs(path, now - 5), nameMs);
        return;
    }
    // Creation time in ms, with the sub-millisecond part dropped.
    const int64_t created = int64_t(stx.stx_btime.tv_sec) * 1000 + stx.stx_btime.tv_nsec / 1000000;
    EXPECT_EQ(RecordingStartMs(path, now - 5), created);
    // Created long after its name's time (copied, rewritten) or before it: the name's time.
    EXPECT_EQ(RecordingStartMs(path, now - 3600), int64_t(now - 3600) * 1000);
    EXPECT_EQ(RecordingStartMs(path, now + 10), int64_t(now + 10) * 1000);
    // A missing file also falls back on the name's time.
    EXPECT_EQ(RecordingStartMs(dir + "/missing.avi", now), int64_t(now) * 1000);
}

TEST(PlaybackClock, DueFramesAtEachSpeed)
{
    using namespace std::chrono;
    // A fixed point 1000 s after the clock's epoch leaves room for the negative offset case.
    const PlaybackClock::TimePoint t0 = steady_clock::time_point(seconds(1000));
    struct Case { FrameRate rate; int speed; int64_t startFrame; milliseconds after; int64_t due; };
    // Due frame = start frame + elapsed * speed * rate/scale, rounded down. At 8 per second: 124
    // ms still gives 10 and 125 ms gives 11. At 4x, 31 ms is 124 ms of video (frame 0) and 32 ms
    // is 128 (frame 1). Before the start the start frame is due.
    const Case cases[] = {
        {{8, 1}, 1, 10, milliseconds(0), 10},     {{8, 1}, 1, 10, milliseconds(124), 10},
        {{8, 1}, 1, 10, milliseconds(125), 11},   {{8, 1}, 1, 10, milliseconds(1000), 18},
        {{8, 1}, 2, 10, milliseconds(1000), 26},  {{8, 1}, 4, 10, milliseconds(1000), 42},
        {{8, 1}, 4, 0, milliseconds(31), 0},      {{8, 1}, 4, 0, milliseconds(32), 1},
        {{30000, 1001}, 1, 0, milliseconds(1001), 30}, {{8, 1}, 1, 5, milliseconds(-50), 5},
    };
    for (const Case& c : cases) {
        PlaybackClock clock;
        clock.Start(t0, c.startFrame, c.speed, c.rate);
        EXPECT_EQ(clock.DueFrame(t0 + c.after), c.due) << c.speed << "x " << c.after.count() << " ms";
    }
    // Every frame is due exactly when the clock says it is.
    for (FrameRate r : {FrameRate{8, 1}, FrameRate{30000, 1001}, FrameRate{15, 2}}) {
        for (int speed : {1, 2, 4}) {
            PlaybackClock clock;
            clock.Start(t0, 100, speed, r);
            EXPECT_EQ(clock.Speed(), speed);
            for (int64_t f = 100; f < 400; f += 7) {
                // DueTime is the inverse of DueFrame: at that instant frame f is due, one
                // nanosecond earlier the one before it, and the start frame is clamped.
                const auto due = clock.DueTime(f);
                EXPECT_EQ(clock.DueFrame(due), f) << r.rate << "/" << r.scale << " " << speed << "x " << f;
                EXPECT_EQ(clock.DueFrame(due - nanoseconds(1)), f == 100 ? 100 : f - 1);
            }
        }
    }
}

namespace {

// The file's creation time when the file system keeps one, else the fallback.
int64_t CreatedMsOr(const std::string& path, int64_t fallback)
{
    struct statx stx;
    // Both a failing statx (for example a missing file) and a file system without creation times
    // yield the fallback.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME))
        return fallback;
    return int64_t(stx.stx_btime.tv_sec) * 1000 + stx.stx_btime.tv_nsec / 1000000;
}

// A short AVI (MPEG-4 part 2 at 8 pictures a second) with the tags given.
bool MakeAvi(const std::string& file, int seconds, const std::vector<std::string>& tags)
{
    // A synthetic test pattern at 8 frames a second encoded as MPEG-4 part 2; the tag arguments
    // from mkvtest::Tags go before the length and output options.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=320x240:rate=8", "-c:v", "mpeg4", "-vtag", "XVID"};
    for (const std::string& t : mkvtest::Tags(tags))
        args.push_back(t);
    // -t limits the clip to `seconds`, and -f forces the AVI container whatever the file name.
    for (const std::string& a : {std::string("-t"), std::to_string(seconds), std::string("-f"), std::string("avi"), file})
        args.push_back(a);
    bool ok = false;
    // Run reports success through `ok`, which callers wrap in ASSERT.
    mkvtest::Run(args, &ok);
    return ok;
}

std::string IsoUtc(int64_t ms)
{
    // DateUTC as ffmpeg takes it: "YYYY-MM-DDTHH:MM:SS.mmmZ".
    return FirstFrameTag(ms);
}

}  // namespace

// Where a recording's first picture lies in time: the recording's own statement when it is
// plausible, for AVI and Matroska alike; a Matroska file never falls back on its creation time.
TEST(RecordingIndex, FirstPictureMomentFromTheRecordingItself)
{
    const std::string dir = testenv::MakeTempDir("moment") + "/";
    // The name's time half a minute ago: every file made now was created within the window in
    // which an untagged AVI's creation time is taken.
    const time_t nameTime = time(nullptr) - 30;
    const int64_t nameMs = int64_t(nameTime) * 1000;
    // Prefix of the Matroska tag that states the first picture's time in ms.
    const std::string first = "WARDEX_FIRST_PICTURE_MS=";
    struct Case {
        std::string name;
        enum Kind { Mkv, KilledMkv, Avi, Text } kind;
        std::vector<std::string> tags;
        int64_t expected;      // -1: the file's creation time (or the name's time without one)
    };
    // The stated time is accepted from 30 s before to a few seconds after the name's time, and
    // rejected at 120 s before or an hour after. That tag wins over creation_time, and
    // creation_time alone is used. A Matroska file without a usable statement gets the name's
    // time; an AVI gets its creation time.
    const Case cases[] = {
        {"10：00：00 #1.mkv", Case::Mkv, {first + std::to_string(nameMs + 2345)}, nameMs + 2345},
        {"10：00：00 #2.mkv", Case::Mkv, {first + std::to_string(nameMs + 700), "creation_time=" + IsoUtc(nameMs + 9000)},
         nameMs + 700},
        {"10：00：00 #3.mkv", Case::Mkv, {"creation_time=" + IsoUtc(nameMs + 1500)}, nameMs + 1500},
        {"10：00：00 #4.mkv", Case::Mkv, {}, nameMs},
        {"10：00：00 #5.mkv", Case::Mkv, {first + std::to_string(nameMs + 3'600'000)}, nameMs},
        {"10：00：00 #6.mkv", Case::Mkv, {first + std::to_string(nameMs - 120'000)}, nameMs},
        {"10：00：00 #7.mkv", Case::Mkv, {first + std::to_string(nameMs - 30'000)}, nameMs - 30'000},
        {"10：00：00 #8.mkv", Case::Mkv, {first + "garbage"}, nameMs},
        {"10：00：00 #9.mkv", Case::KilledMkv, {first + std::to_string(nameMs + 480)}, nameMs + 480},
        {"10：00：00 #10.mkv", Case::Text, {}, nameMs},
        {"10：00：00 #11 (2).mkv", Case::Mkv, {first + std::to_string(nameMs + 1100)}, nameMs + 1100},
        {"10：00：00 #1.avi", Case::Avi, {"date=" + FirstFrameTag(nameMs + 4321)}, nameMs + 4321},
        {"10：00：00 #2.avi", Case::Avi, {"date=" + FirstFrameTag(nameMs + 3'600'000)}, -1},
        {"10：00：00 #3.avi", Case::Avi, {"date=yesterday"}, -1},
        {"10：00：00 #4.avi", Case::Avi, {}, -1},
    };
    for (const Case& c : cases) {
        const std::string path = dir + c.name;
        switch (c.kind) {
        case Case::Mkv: ASSERT_TRUE(mkvtest::MakeFinished(path, 1, c.tags)) << c.name; break;
        case Case::KilledMkv: ASSERT_TRUE(mkvtest::MakeKilled(path, 40 * 1024, c.tags)) << c.name; break;
        case Case::Avi: ASSERT_TRUE(MakeAvi(path, 1, c.tags)) << c.name; break;
        case Case::Text: Touch(path, 5000); break;
        }
        // -1 becomes the file's creation time, or the name's time where the file system keeps
        // none.
        const int64_t expected = c.expected >= 0 ? c.expected : CreatedMsOr(path, nameMs);
        EXPECT_EQ(RecordingStartMs(path, nameTime), expected) << c.name;
        const std::optional<int64_t> stated = StatedStartMs(path, nameTime);
        // Only a statement that was used counts as stated: fallbacks to the name's time or to
        // creation time give no value.
        EXPECT_EQ(stated.has_value(), c.expected >= 0 && c.expected != nameMs) << c.name;
    }
    // The tags as they are, without the name's check.
    EXPECT_EQ(ReadMkvFirstPictureMs(dir + cases[0].name), nameMs + 2345);
    EXPECT_EQ(ReadMkvFirstPictureMs(dir + cases[2].name), 0);  // DateUTC only
    EXPECT_EQ(ReadMkvFirstPictureMs(dir + cases[9].name), 0);  // no Matroska file
    EXPECT_EQ(ReadMkvFirstPictureMs(dir + "missing.mkv"), 0);
}

// The camera tag must be a positive whole number; absent, negative or trailing-garbage values read
// as 0, as does a file that is not Matroska.
TEST(RecordingIndex, MatroskaCameraTag)
{
    const std::string dir = testenv::MakeTempDir("camtag") + "/";
    struct Case { const char* name; std::vector<std::string> tags; int camera; };
    const Case cases[] = {
        {"a.mkv", {"WARDEX_CAMERA=7"}, 7},
        {"b.mkv", {"WARDEX_CAMERA=12", "WARDEX_FIRST_PICTURE_MS=1797000000000"}, 12},
        {"c.mkv", {}, 0},
        {"d.mkv", {"WARDEX_CAMERA=-3"}, 0},
        {"e.mkv", {"WARDEX_CAMERA=3x"}, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(mkvtest::MakeFinished(dir + c.name, 1, c.tags)) << c.name;
        EXPECT_EQ(ReadMkvCamera(dir + c.name), c.camera) << c.name;
    }
    Touch(dir + "text.mkv", 100);
    EXPECT_EQ(ReadMkvCamera(dir + "text.mkv"), 0);
}

// The time a recording's pictures cover, as a player and the event store need it: the same as a
// reading of every picture gives, for finished, killed and cut-off Matroska files, the large ones
// read only at their ends.
TEST(RecordingIndex, TimeARecordingCovers)
{
    const std::string dir = testenv::MakeTempDir("covers") + "/";
    const std::string finished = dir + "10：00：00 #1.mkv";
    ASSERT_TRUE(mkvtest::MakeFinished(finished, 4, {}, true));
    const std::string killed = dir + "10：00：00 #2.mkv";
    ASSERT_TRUE(mkvtest::MakeKilled(killed, 300 * 1024, {}));
    // Larger than what is read whole: its end is found near the end of the file.
    const std::string large = dir + "10：00：00 #3.mkv";
    // 14u << 20 is 14 MiB, with a larger picture size and bitrate so the file exceeds what is read
    // whole.
    ASSERT_TRUE(mkvtest::MakeKilled(large, 14u << 20, {}, "640x480", "8M"));
    const std::string largeCut = dir + "10：00：00 #4.mkv";
    fs::copy_file(large, largeCut);
    mkvtest::CutTo(largeCut, fs::file_size(large) * 3 / 4 + 7);  // in the middle of a cluster
    const std::string smallCut = dir + "10：00：00 #5.mkv";
    fs::copy_file(killed, smallCut);
    // Cut at half the file plus 3 bytes, so the last data is incomplete.
    mkvtest::CutTo(smallCut, fs::file_size(killed) / 2 + 3);
    const std::string noPicture = dir + "10：00：00 #6.mkv";
    fs::copy_file(killed, noPicture);
    // Cutting 6 bytes past the first cluster's start leaves video headers but no picture, hence
    // the length 0 expected below.
    const size_t cluster = mkvtest::FirstCluster(mkvtest::Slurp(killed));
    ASSERT_NE(cluster, std::string::npos);
    mkvtest::CutTo(noPicture, cluster + 6);
    const std::string text = dir + "10：00：00 #7.mkv";
    Touch(text, 20000);
    const std::string avi = dir + "10：00：00 #1.avi";
    ASSERT_TRUE(MakeAvi(avi, 3, {}));

    // Each file's length must agree within 1 ms with a full probe of its pictures. Only the
    // cleanly finished file reports `finished`.
    for (const std::string& f : {finished, killed, large, largeCut, smallCut}) {
        const mkvtest::Pictures all = mkvtest::ProbePictures(f);
        ASSERT_GT(all.count, 0) << f;
        const std::optional<int64_t> length = RecordingLengthMs(f);
        ASSERT_TRUE(length.has_value()) << f;
        EXPECT_NEAR(double(*length), double(all.coveredMs), 1.0) << f;
        MkvInfo info;
        ASSERT_TRUE(ReadMkvInfo(f, info)) << f;
        EXPECT_TRUE(info.hasPicture) << f;
        EXPECT_EQ(info.finished, f == finished) << f;
        // Prints size and covered time for inspection; it does not affect the outcome.
        printf("[ measure ] %s: %lld bytes, covers %lld ms\n", fs::path(f).filename().c_str(),
               (long long)fs::file_size(f), (long long)*length);
    }
    // Four seconds of pictures cover 4000 ms.
    EXPECT_NEAR(double(*RecordingLengthMs(finished)), 4000.0, 1.0);
    // Cutting away the last quarter must shorten the covered time.
    EXPECT_GT(*RecordingLengthMs(large), *RecordingLengthMs(largeCut));
    EXPECT_EQ(RecordingLengthMs(noPicture), std::optional<int64_t>(0));
    MkvInfo none;
    ASSERT_TRUE(ReadMkvInfo(noPicture, none));
    EXPECT_TRUE(none.hasVideo);
    EXPECT_FALSE(none.hasPicture);
    // No length at all (nullopt) for a non-Matroska file or a missing one, unlike the 0 of a file
    // with video but no picture.
    EXPECT_FALSE(RecordingLengthMs(text).has_value());
    EXPECT_FALSE(RecordingLengthMs(dir + "10：00：00 #9.mkv").has_value());
    // A three-second AVI covers exactly 3000 ms.
    EXPECT_EQ(RecordingLengthMs(avi), std::optional<int64_t>(3000));
}
