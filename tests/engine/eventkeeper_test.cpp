// The keeper of the event databases: events that cannot be written wait and are written, in the
// order they came, once the database takes them again (folder gone and back, disk full and
// freed); a lost database is made again with the events still open; an unreadable one is set
// aside; each of these is said once; too many waiting events drop the oldest.
#include "engine/EventKeeper.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

struct Reports : EngineReports {
    std::vector<QString> texts, notices, states;
    void StatusText(const QString& t) override { texts.push_back(t); }
    void RunStateText(const QString&) override {}
    void ChannelStopped(CameraChannel*) override {}
    void CameraSignal(int, const QString&, bool) override {}
    void RecordingChanged() override {}
    void EventStoreChanged(const QString& state, const QString& notice) override
    {
        states.push_back(state);
        if (!notice.isEmpty())
            notices.push_back(notice);
    }
    int NoticesWith(const char* words) const
    {
        int n = 0;
        for (const QString& t : notices)
            n += t.contains(QString::fromUtf8(words)) ? 1 : 0;
        return n;
    }
};

EventRecord Event(int camera, int64_t startMs)
{
    EventRecord e;
    e.camera = camera;
    e.cameraName = "门口";
    e.startMs = startMs;
    e.strength = 0.1;
    e.thumbnail = {0xff, 0xd8, 0xff, 0xd9};
    return e;
}

std::vector<EventRecord> Stored(const std::string& folder)
{
    auto store = EventStore::Open(folder);
    return store ? store->Between(0, INT64_MAX) : std::vector<EventRecord>();
}

// Row ids in the order the events were written.
std::vector<int64_t> StartsByRow(std::vector<EventRecord> events)
{
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::vector<int64_t> out;
    for (const auto& e : events)
        out.push_back(e.startMs);
    return out;
}

}  // namespace

// The store cannot be written in two real ways; the events found meanwhile wait, and all of them
// are written in the order they came (not by their start) with their ends, once it works again.
TEST(EventKeeper, WaitingEventsAreWrittenInOrderOnceTheStoreWorksAgain)
{
    struct Case {
        const char* name;
        std::function<bool(const std::string& folder, std::string& why)> breakIt;
        std::function<void(const std::string& folder)> mend;
    };
    std::unique_ptr<testenv::SmallDisk> disk;
    const std::vector<Case> cases = {
        {"folder gone",
         [](const std::string& folder, std::string&) {
             fs::remove_all(folder);
             return true;
         },
         [](const std::string& folder) { fs::create_directories(folder); }},
        {"disk full",
         [&](const std::string& folder, std::string& why) {
             if (!disk->Mounted()) {
                 why = disk->Why();
                 return false;
             }
             std::ofstream filler(folder + "filler", std::ios::binary);
             const std::string block(65536, 'x');
             struct statvfs sv {};
             while (::statvfs(folder.c_str(), &sv) == 0 && sv.f_bavail > 0 && filler.write(block.data(), block.size()))
                 filler.flush();
             return true;
         },
         [](const std::string& folder) { fs::remove(folder + "filler"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        disk = std::make_unique<testenv::SmallDisk>(4 << 20);
        const std::string folder =
            (std::string(c.name) == "disk full" && disk->Mounted() ? disk->Path() : testenv::MakeTempDir("keeper")) +
            "/";
        Reports reports;
        EventKeeper keeper(reports);
        keeper.Prepare(folder);
        const int64_t first = keeper.Add(folder, Event(1, 5000));
        EXPECT_NE(keeper.RowOf(first), 0);
        std::string why;
        if (!c.breakIt(folder, why)) {
            std::printf("skipped %s: %s\n", c.name, why.c_str());
            continue;
        }
        // Starts out of order: the order kept is the order found.
        const std::vector<int64_t> starts = {9000, 7000, 8000, 6000};
        std::vector<int64_t> keys;
        for (int64_t s : starts)
            keys.push_back(keeper.Add(folder, Event(2, s)));
        keeper.End(keys[1], 7500, 0.4);
        keeper.End(first, 9500, 0.2);  // written before, ended while nothing can be written
        EXPECT_EQ(keeper.Waiting(), starts.size() + 1);
        for (int64_t k : keys)
            EXPECT_EQ(keeper.RowOf(k), 0);
        ASSERT_EQ(reports.NoticesWith("无法写入"), 1);
        keeper.Check();
        EXPECT_EQ(reports.NoticesWith("无法写入"), 1) << "said once";
        EXPECT_TRUE(reports.states.back().contains("等待写入"));

        c.mend(folder);
        keeper.Check();
        EXPECT_EQ(keeper.Waiting(), 0u);
        const std::vector<EventRecord> stored = Stored(folder);
        // The folder that was gone holds a new database, with the first event written again.
        const bool remade = std::string(c.name) == "folder gone";
        std::vector<int64_t> expected = starts;
        expected.insert(expected.begin(), 5000);
        EXPECT_EQ(StartsByRow(stored), expected);
        for (const EventRecord& e : stored) {
            if (e.startMs == 7000)
                EXPECT_EQ(e.endMs, 7500);
            else if (e.startMs == 5000)
                EXPECT_EQ(e.endMs, 9500);
            else
                EXPECT_EQ(e.endMs, 0);
        }
        auto store = EventStore::Open(folder);
        ASSERT_TRUE(store);
        for (const EventRecord& e : stored)
            EXPECT_EQ(store->Thumbnail(e.id).size(), 4u) << "the thumbnail waited too";
        EXPECT_EQ(reports.NoticesWith(remade ? "已重新建立" : "恢复写入"), 1);
        EXPECT_TRUE(reports.states.back().contains("正常"));
    }
}

// Deleted while the run goes on: a new database is made at the next look, the events still open
// are in it again and end there, and later events follow.
TEST(EventKeeper, DeletedDatabaseIsMadeAgainWithTheOpenEvents)
{
    const std::string folder = testenv::MakeTempDir("keeper") + "/";
    Reports reports;
    EventKeeper keeper(reports);
    const int64_t open = keeper.Add(folder, Event(1, 1000));
    const int64_t done = keeper.Add(folder, Event(1, 2000));
    keeper.End(done, 2500, 0.3);
    for (const char* side : {"", "-wal", "-shm"})
        fs::remove(folder + EventStore::kDatabaseName + side);
    keeper.Check();
    EXPECT_EQ(reports.NoticesWith("已重新建立"), 1);
    ASSERT_TRUE(fs::exists(folder + EventStore::kDatabaseName));
    keeper.End(open, 3000, 0.5);
    keeper.Add(folder, Event(2, 4000));
    keeper.Check();
    EXPECT_EQ(reports.NoticesWith("已重新建立"), 1) << "said once";
    const std::vector<EventRecord> stored = Stored(folder);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].startMs, 1000);
    EXPECT_EQ(stored[0].endMs, 3000);
    EXPECT_EQ(stored[1].startMs, 4000);
}

// Garbage where the database should be: it is kept aside under a name with the time, and a new
// database takes the events.
TEST(EventKeeper, UnreadableDatabaseIsSetAside)
{
    const std::string folder = testenv::MakeTempDir("keeper") + "/";
    const std::string garbage(5000, '\x5a');
    std::ofstream(folder + EventStore::kDatabaseName, std::ios::binary) << garbage;
    Reports reports;
    EventKeeper keeper(reports);
    keeper.Prepare(folder);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(EventKeeper::kBrokenMark) != std::string::npos)
            aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::regex_match(aside[0].filename().string(),
                                 std::regex(R"(wardex-events\.sqlite\.broken-\d{8}-\d{6})")));
    std::ifstream in(aside[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
    ASSERT_EQ(reports.NoticesWith("无法读取"), 1);
    EXPECT_NE(reports.notices[0].indexOf(QString::fromStdString(aside[0].filename().string())), -1);
    keeper.Add(folder, Event(1, 1000));
    EXPECT_EQ(Stored(folder).size(), 1u);
}

// At most kMaxWaiting events wait: the oldest go, which is said once, and the rest are written.
TEST(EventKeeper, TooManyWaitingDropTheOldest)
{
    const std::string folder = testenv::MakeTempDir("keeper") + "/";
    Reports reports;
    EventKeeper keeper(reports);
    keeper.Prepare(folder);
    fs::remove_all(folder);
    const int64_t extra = 3;
    for (int64_t i = 0; i < int64_t(EventKeeper::kMaxWaiting) + extra; ++i)
        keeper.Add(folder, Event(1, 1000 + i));
    EXPECT_EQ(keeper.Waiting(), EventKeeper::kMaxWaiting);
    EXPECT_EQ(keeper.Dropped(), extra);
    EXPECT_EQ(reports.NoticesWith("丢弃"), 1);
    fs::create_directories(folder);
    keeper.Check();
    const std::vector<EventRecord> stored = Stored(folder);
    ASSERT_EQ(stored.size(), EventKeeper::kMaxWaiting);
    EXPECT_EQ(stored.front().startMs, 1000 + extra);
    EXPECT_EQ(stored.back().startMs, 1000 + int64_t(EventKeeper::kMaxWaiting) + extra - 1);
    EXPECT_EQ(reports.NoticesWith("丢弃了 3 个事件"), 1);
}
