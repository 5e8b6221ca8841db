// The player's listing of the record folder and its time arithmetic: days, recordings and photos
// by their names, frames and wall-clock seconds, typed times, the playing clock.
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

void Touch(const std::string& path, size_t bytes = 1)
{
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// TZ for one test, so local times are the same on every machine.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) : m_env("TZ", tz) { tzset(); }
    ~ScopedTimeZone() { tzset(); }

private:
    testenv::ScopedEnv m_env;
};

std::string DayName(const RecordingDay& d) { return d.name + (d.path.empty() ? "(photos)" : ""); }

}  // namespace

TEST(RecordingIndex, ListsDaysRecordingsAndPhotosByTheProgramsNamesOnly)
{
    const std::string root = testenv::MakeTempDir("recindex") + "/";
    for (const char* d : {"2014-03-01", "2014-03-10", "2013-12-31",
                          // not days: impossible dates, other spellings, other folders
                          "2014-02-30", "2014-3-05", "2014-03-1x", "notes", "2014-03-01.bak"})
        fs::create_directories(root + d);
    Touch(root + "2014-03-11");                        // a file with a day's name
    fs::create_directory_symlink(root + "2014-03-10", root + "2015-01-01.lnk");
    const std::string day = root + "2014-03-01/";
    for (const char* f : {"09：05：07 #2.avi", "09：05：07 #10.avi", "09：05：07 #1.avi", "08：00：00 #3.avi",
                          "23：59：59 #1.avi",
                          // not recordings of ours
                          "09:05:07 #1.avi", "09：05：07 #01.avi", "09：05：07 #1.AVI", "09：05：07 #1.avi.part",
                          "readme.txt", "24：00：00 #1.avi", "09：05：07 #.avi", "09：05：07 #1 .avi",
                          "[20140301090531]#1.jpg"})
        Touch(day + f, 10);
    fs::create_directory(day + "10：00：00 #1.avi");   // a folder with a recording's name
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
    ASSERT_EQ(days.size(), 5u);
    const RecordingDay& d = days[3];
    EXPECT_EQ(d.path, day);
    EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20140301);

    DayListing l = ListRecordingDay(root, d);
    std::vector<std::string> files;
    for (const RecordingFile& r : l.recordings)
        files.push_back(r.name);
    // By start time, then by camera number (10 after 2).
    EXPECT_EQ(files, (std::vector<std::string>{"08：00：00 #3.avi", "09：05：07 #1.avi", "09：05：07 #2.avi",
                                               "09：05：07 #10.avi", "23：59：59 #1.avi"}));
    ASSERT_EQ(l.recordings.size(), 5u);
    const RecordingFile& r = l.recordings[3];
    EXPECT_EQ(r.path, day + "09：05：07 #10.avi");
    EXPECT_EQ(r.camera, 10u);
    EXPECT_EQ(r.hour * 10000 + r.minute * 100 + r.second, 90507);
    EXPECT_EQ(r.start, LocalTime(2014, 3, 1, 9, 5, 7));
    EXPECT_EQ(r.sizeBytes, 10u);

    std::vector<std::string> photos;
    for (const PhotoFile& p : l.photos)
        photos.push_back(p.name);
    EXPECT_EQ(photos, (std::vector<std::string>{"[20140301070000]#3.jpg", "[20140301090530]#1.jpg",
                                                "[20140301090530]#2.jpg"}));
    EXPECT_EQ(l.photos[1].path, root + "[20140301090530]#1.jpg");
    EXPECT_EQ(l.photos[1].taken, LocalTime(2014, 3, 1, 9, 5, 30));

    // A photo-only day lists its photos and no recordings; a missing folder lists nothing.
    DayListing photoDay = ListRecordingDay(root, days[0]);
    EXPECT_TRUE(photoDay.recordings.empty());
    ASSERT_EQ(photoDay.photos.size(), 1u);
    EXPECT_EQ(photoDay.photos[0].camera, 4u);
    EXPECT_TRUE(ListRecordingDays(root + "missing/").empty());
    // Without the trailing slash the same.
    EXPECT_EQ(ListRecordingDays(root.substr(0, root.size() - 1)).size(), 5u);
}

TEST(RecordingIndex, PhotoNames)
{
    struct Case { const char* name; bool ok; int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0; uint64_t n = 0; };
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
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        uint64_t n = 0;
        EXPECT_EQ(ParsePhotoFileName(c.name, y, mo, d, h, mi, s, n), c.ok) << c.name;
        if (c.ok) {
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
    const std::vector<std::string> inUse = {"", dir + "/a.avi", dir + "/not-yet-created.avi"};
    EXPECT_TRUE(IsFileInUse(dir + "/a.avi", inUse));
    EXPECT_TRUE(IsFileInUse(dir + "/./a.avi", inUse));
    EXPECT_TRUE(IsFileInUse(dir + "//a.avi", inUse));
    EXPECT_TRUE(IsFileInUse(dir + "/link.avi", inUse));
    EXPECT_TRUE(IsFileInUse(dir + "/hard.avi", inUse));
    EXPECT_TRUE(IsFileInUse(dir + "/not-yet-created.avi", inUse));
    EXPECT_FALSE(IsFileInUse(dir + "/b.avi", inUse));
    EXPECT_FALSE(IsFileInUse(dir + "/a.avi", {}));
}

TEST(PlaybackClock, FramesSecondsAndLengths)
{
    struct Case { FrameRate rate; int64_t frame; int64_t ms; int64_t second; };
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
    for (Length l : {Length{0, "0:00"}, {-5, "0:00"}, {9, "0:09"}, {59, "0:59"}, {60, "1:00"}, {3599, "59:59"},
                     {3600, "1:00:00"}, {90061, "25:01:01"}})
        EXPECT_EQ(FormatLength(l.s), l.text) << l.s;
}

TEST(PlaybackClock, TypedTimes)
{
    struct Case { const char* text; bool ok; bool date = false; int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0; };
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
        ASSERT_EQ(ParseTypedTime(c.text, t), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(t.hasDate, c.date) << c.text;
        EXPECT_EQ(std::vector<int>({t.hour, t.minute, t.second}), std::vector<int>({c.h, c.mi, c.s})) << c.text;
        if (c.date) {
            EXPECT_EQ(std::vector<int>({t.year, t.month, t.day}), std::vector<int>({c.y, c.mo, c.d})) << c.text;
        }
    }
}

TEST(PlaybackClock, TypedTimeWithinARecordingAcrossMidnight)
{
    ScopedTimeZone utc("UTC");
    const time_t start = LocalTime(2014, 3, 1, 23, 59, 0);  // three minutes long, past midnight
    const int64_t lengthMs = 180000;
    struct Case { const char* text; int64_t startMs; bool ok; int64_t offset = 0; };
    const int64_t s0 = int64_t(start) * 1000;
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
        EXPECT_EQ(ResolveTypedTime(t, c.startMs, lengthMs, when), c.ok) << c.text << " " << c.startMs - s0;
        if (c.ok) {
            EXPECT_EQ(when - start, c.offset) << c.text;
        }
    }
    EXPECT_EQ(FrameWallTime(s0, 8 * 61 + 7, {8, 1}), start + 61);
    // A first frame taken 0.6 s into a second: frame 3 (0.375 s later) is still in it, frame 4 is not.
    EXPECT_EQ(FrameWallTime(s0 + 600, 3, {8, 1}), start);
    EXPECT_EQ(FrameWallTime(s0 + 600, 4, {8, 1}), start + 1);
    EXPECT_EQ(FrameWallTime(-1500, 0, {8, 1}), -2);  // rounded down before 1970 too
    struct FirstMs { int64_t ms; int64_t frame; };
    for (FirstMs f : {FirstMs{-5, 0}, {0, 0}, {1, 1}, {125, 1}, {126, 2}, {400, 4}, {4000, 32}}) {
        EXPECT_EQ(FirstFrameAtOrAfterMs(f.ms, {8, 1}), f.frame) << f.ms;
    }
}

TEST(RecordingIndex, FirstFrameTimeFromTheFileCreationWhenItIsNearTheName)
{
    const std::string dir = testenv::MakeTempDir("created");
    const std::string path = dir + "/f.avi";
    Touch(path);
    struct statx stx;
    ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx), 0);
    const time_t now = time(nullptr);
    const int64_t nameMs = int64_t(now - 5) * 1000;
    if (!(stx.stx_mask & STATX_BTIME)) {
        // This file system keeps no creation time: the name's time it is.
        EXPECT_EQ(RecordingStartMs(path, now - 5), nameMs);
        return;
    }
    const int64_t created = int64_t(stx.stx_btime.tv_sec) * 1000 + stx.stx_btime.tv_nsec / 1000000;
    EXPECT_EQ(RecordingStartMs(path, now - 5), created);
    // Created long after its name's time (copied, rewritten) or before it: the name's time.
    EXPECT_EQ(RecordingStartMs(path, now - 3600), int64_t(now - 3600) * 1000);
    EXPECT_EQ(RecordingStartMs(path, now + 10), int64_t(now + 10) * 1000);
    EXPECT_EQ(RecordingStartMs(dir + "/missing.avi", now), int64_t(now) * 1000);
}

TEST(PlaybackClock, DueFramesAtEachSpeed)
{
    using namespace std::chrono;
    const PlaybackClock::TimePoint t0 = steady_clock::time_point(seconds(1000));
    struct Case { FrameRate rate; int speed; int64_t startFrame; milliseconds after; int64_t due; };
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
                const auto due = clock.DueTime(f);
                EXPECT_EQ(clock.DueFrame(due), f) << r.rate << "/" << r.scale << " " << speed << "x " << f;
                EXPECT_EQ(clock.DueFrame(due - nanoseconds(1)), f == 100 ? 100 : f - 1);
            }
        }
    }
}
