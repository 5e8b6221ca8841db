// The event database: events of every kind kept across a reopen, events left open by a killed run ended at the
// end of their repaired recording, and events leaving with their recordings.
#include "MkvFixtures.h"
#include "media/AviScan.h"
#include "media/AviWriter.h"
#include "media/EventStore.h"
#include "media/PlaybackClock.h"
#include "media/RecordingIndex.h"
#include "media/RecordingRepair.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string C = "\xEF\xBC\x9A";  // full-width colon

std::string Recording(const std::string& day, const char* hh, const char* mm, const char* ss, int n)
{
    return day + "/" + hh + C + mm + C + ss + " #" + std::to_string(n) + ".avi";
}

EventRecord Motion(int camera, int64_t startMs, const std::string& recording)
{
    EventRecord e;
    e.camera = camera;
    e.cameraName = "门口";
    e.startMs = startMs;
    e.strength = 0.05;
    e.recording = recording;
    e.offsetMs = 1500;
    return e;
}

// Writes frames of a moving block into path with the engine's writer (XVID); false on failure.
bool WriteFrames(AviWriter& w, int frames)
{
    for (int i = 0; i < frames; ++i) {
        cv::Mat m(240, 320, CV_8UC3, cv::Scalar(80, 80, 80));
        cv::rectangle(m, cv::Rect(10 + i * 3 % 250, 40, 40, 40), cv::Scalar(240, 240, 240), cv::FILLED);
        if (!w.Write(m))
            return false;
    }
    return w.Flush();
}

}  // namespace

TEST(EventStore, KeepsEventsAndThumbnailsAcrossAReopen)
{
    const std::string dir = testenv::MakeTempDir("events");
    const std::string rec = Recording("2026-03-01", "10", "00", "00", 2);
    int64_t id = 0;
    {
        auto store = EventStore::Open(dir);
        ASSERT_TRUE(store);
        EventRecord e = Motion(2, 1'000'000, rec);
        e.kind = EventKind::Face;
        e.thumbnail = {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
        id = store->Add(e);
        ASSERT_GT(id, 0);
        store->Add(Motion(1, 5'000'000, rec));  // outside the range asked for below
        EXPECT_TRUE(store->End(id, 1'004'000, 0.2));
    }
    auto store = EventStore::Open(dir);
    ASSERT_TRUE(store);
    const auto events = store->Between(900'000, 2'000'000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, id);
    EXPECT_EQ(events[0].camera, 2);
    EXPECT_EQ(events[0].cameraName, "门口");
    EXPECT_EQ(events[0].kind, EventKind::Face);
    EXPECT_EQ(events[0].endMs, 1'004'000);
    EXPECT_DOUBLE_EQ(events[0].strength, 0.2);
    EXPECT_EQ(events[0].recording, rec);
    EXPECT_EQ(events[0].offsetMs, 1500);
    EXPECT_EQ(store->Thumbnail(id), (std::vector<unsigned char>{0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9}));
}

TEST(EventStore, EveryKindIsKeptAndNamed)
{
    const std::string dir = testenv::MakeTempDir("eventkinds");
    const std::string rec = Recording("2026-03-01", "10", "00", "00", 2);
    const struct {
        EventKind kind;
        const char* name;
    } kinds[] = {{EventKind::Motion, "移动"}, {EventKind::Face, "人脸"}, {EventKind::Person, "人形"}};
    {
        auto store = EventStore::Open(dir);
        ASSERT_TRUE(store);
        for (size_t i = 0; i < std::size(kinds); ++i) {
            EventRecord e = Motion(2, 1'000'000 + int64_t(i) * 1000, rec);
            e.kind = kinds[i].kind;
            ASSERT_GT(store->Add(e), 0);
        }
    }
    const auto events = EventStore::Open(dir)->Between(0, 2'000'000);
    ASSERT_EQ(events.size(), std::size(kinds));
    for (size_t i = 0; i < std::size(kinds); ++i) {
        EXPECT_EQ(events[i].kind, kinds[i].kind) << kinds[i].name;
        EXPECT_STREQ(EventKindName(events[i].kind), kinds[i].name);
    }
}

TEST(EventStore, EventOpenAtAKillEndsAtItsRepairedRecordingsEnd)
{
    const std::string dir = testenv::MakeTempDir("eventskill");
    const std::string day = "2026-03-02";
    fs::create_directories(fs::path(dir) / day);
    const std::string rec = Recording(day, "09", "30", "00", 1);
    const std::string path = dir + "/" + rec;
    int64_t startMs = 0;
    // The child records and stores an open event, then dies as a killed program does.
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipeFd[0]);
        AviWriter w;
        auto store = EventStore::Open(dir);
        if (!store || !w.Open(path, AviWriter::FourccOf("XVID"), 8, 320, 240) || !WriteFrames(w, 40))
            ::_exit(3);
        const int64_t start = RecordingStartMs(path, LocalTime(2026, 3, 2, 9, 30, 0)) + 2000;
        if (store->Add(Motion(1, start, rec)) <= 0 || !WriteFrames(w, 40))
            ::_exit(4);
        (void)!::write(pipeFd[1], &start, sizeof start);
        ::raise(SIGKILL);
    }
    ::close(pipeFd[1]);
    ASSERT_EQ(::read(pipeFd[0], &startMs, sizeof startMs), ssize_t(sizeof startMs));
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // What the next start does: repair the recording, then end the events left open.
    ASSERT_TRUE(RecordingRepair::NeedsRepair(path));
    ASSERT_EQ(RecordingRepair::RepairFile(path).outcome, RecordingRepair::Outcome::Repaired);
    const std::optional<int64_t> end = RecordingEndMs(dir + "/", rec);
    ASSERT_TRUE(end.has_value());
    AviInfo info;
    ASSERT_TRUE(ReadAviInfo(path, info));
    EXPECT_GE(info.frames, 78);  // every frame flushed before the kill
    EXPECT_EQ(CloseEventsLeftOpen(dir), 1);
    auto store = EventStore::Open(dir);
    const auto events = store->Between(0, INT64_MAX);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].startMs, startMs);
    EXPECT_EQ(events[0].endMs, *end);
    EXPECT_NEAR(double(events[0].endMs - startMs), info.frames * 125.0 - 2000, 1.0);
    EXPECT_EQ(CloseEventsLeftOpen(dir), 0);  // a second start finds nothing left open
}

TEST(EventStore, EventsOfThisRunAndOfLostRecordingsAreHandledApart)
{
    const std::string dir = testenv::MakeTempDir("eventsrun");
    auto store = EventStore::Open(dir);
    ASSERT_TRUE(store);
    const int64_t mine = store->Add(Motion(1, 1000, Recording("2026-03-03", "08", "00", "00", 1)));
    // An event of this process stays open; one whose recording is gone ends where it began.
    EXPECT_EQ(store->CloseEventsLeftOpen([](const std::string&) { return std::optional<int64_t>(9999); }), 0);
    EXPECT_EQ(store->Between(0, 5000).at(0).endMs, 0);
    EXPECT_TRUE(store->End(mine, 500, 0));  // an end before the start is taken as the start
    EXPECT_EQ(store->Between(0, 5000).at(0).endMs, 1000);
}

TEST(EventStore, DeletedRecordingsTakeTheirEventsAlong)
{
    const std::string dir = testenv::MakeTempDir("eventsdel");
    const std::string a = Recording("2026-03-04", "08", "00", "00", 1);
    const std::string b = Recording("2026-03-04", "08", "00", "00", 2);
    {
        auto store = EventStore::Open(dir);
        ASSERT_TRUE(store);
        for (int i = 0; i < 3; ++i)
            store->Add(Motion(1, 1000 + i, a));
        store->Add(Motion(2, 2000, b));
    }
    EXPECT_EQ(ForgetRecordingEvents(dir, {a, "2026-03-04/other.avi"}), 3);
    auto store = EventStore::Open(dir);
    const auto left = store->Between(0, INT64_MAX);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].recording, b);
    // A folder without a database gets none from being asked.
    const std::string empty = testenv::MakeTempDir("eventsnone");
    EXPECT_EQ(ForgetRecordingEvents(empty, {a}), 0);
    EXPECT_FALSE(fs::exists(fs::path(empty) / EventStore::kDatabaseName));
}

// Events point into camera copies (.mkv) as into AVIs: their start is the moment the file states,
// their end, for an event a killed run left open, the end of the file's last picture, whether the
// file was finished, repaired or is still as the kill left it.
TEST(EventStore, EventsInMatroskaRecordingsResolve)
{
    const std::string dir = testenv::MakeTempDir("eventsmkv");
    const std::string day = "2026-03-05";
    fs::create_directories(fs::path(dir) / day);
    auto mkv = [&](const char* n) { return day + "/10" + C + "00" + C + "00 #" + n + ".mkv"; };
    // The copies' first pictures were taken a few seconds after the name's second.
    const int64_t nameMs = int64_t(LocalTime(2026, 3, 5, 10, 0, 0)) * 1000;
    const int64_t firstMs = nameMs + 2750;
    const std::string tag = "WARDEX_FIRST_PICTURE_MS=" + std::to_string(firstMs);
    const std::string finished = mkv("1"), killed = mkv("2"), repaired = mkv("3"), foreign = mkv("4"),
                      missing = mkv("5");
    ASSERT_TRUE(mkvtest::MakeFinished(dir + "/" + finished, 3, {tag}));
    ASSERT_TRUE(mkvtest::MakeKilled(dir + "/" + killed, 200 * 1024, {tag}));
    fs::copy_file(dir + "/" + killed, dir + "/" + repaired);
    std::ofstream(dir + "/" + foreign) << "not a video";
    const int64_t killedCovers = mkvtest::ProbePictures(dir + "/" + killed).coveredMs;
    ASSERT_GT(killedCovers, 1000);
    ASSERT_EQ(RecordingRepair::RepairFile(dir + "/" + repaired).outcome, RecordingRepair::Outcome::Repaired);

    struct Case {
        std::string recording;
        std::optional<int64_t> first, end;
    };
    const Case cases[] = {
        {finished, firstMs, firstMs + 3000},
        {killed, firstMs, firstMs + killedCovers},
        {repaired, firstMs, firstMs + killedCovers},
        {foreign, nameMs, std::nullopt},
        {missing, nameMs, std::nullopt},
        {day + "/notes.mkv", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordingFirstFrameMs(dir + "/", c.recording), c.first) << c.recording;
        EXPECT_EQ(RecordingEndMs(dir + "/", c.recording), c.end) << c.recording;
    }

    // A run that dies with an event open in each; the next start ends them.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto store = EventStore::Open(dir);
        for (const Case& c : cases)
            if (!store || store->Add(Motion(1, firstMs + 500, c.recording)) <= 0)
                ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(CloseEventsLeftOpen(dir), int(std::size(cases)));
    auto store = EventStore::Open(dir);
    ASSERT_TRUE(store);
    for (const EventRecord& e : store->Between(0, INT64_MAX)) {
        const Case* c = nullptr;
        for (const Case& k : cases)
            if (k.recording == e.recording)
                c = &k;
        ASSERT_NE(c, nullptr) << e.recording;
        // Without a readable recording the event ends where it began.
        EXPECT_EQ(e.endMs, c->end ? *c->end : e.startMs) << e.recording;
    }
    // Deleting a copy takes its events along, as for an AVI.
    EXPECT_EQ(ForgetRecordingEvents(dir, {finished, killed}), 2);
}
