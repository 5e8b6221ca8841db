// The event databases of a run as the analysis thread writes them, so that no event is lost
// without a word: a database that disappeared is made again, an unreadable one is set aside
// (kBrokenMark plus the time) and made anew, and events that cannot be written wait in memory (at
// most kMaxWaiting, then the oldest go) until the database takes them, in the order they came.
// Each change of state is told through EngineReports::EventStoreChanged. Analysis thread only.
#pragma once
#include "engine/EngineReports.h"
#include "media/EventStore.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

class EventKeeper {
public:
    static constexpr size_t kMaxWaiting = 10000;
    static constexpr const char* kBrokenMark = ".broken-";

    explicit EventKeeper(EngineReports& reports);
    EventKeeper(const EventKeeper&) = delete;
    EventKeeper& operator=(const EventKeeper&) = delete;

    // Opens the database of folder (ending with '/') ahead of its first event, setting an
    // unreadable one aside.
    void Prepare(const std::string& folder);
    // A new event for the database of folder (ending with '/'); its key for End and SetRecording.
    int64_t Add(const std::string& folder, const EventRecord& event);
    // The event's row in its database; 0 while it waits.
    int64_t RowOf(int64_t key) const;
    // The event ended: it is forgotten here once its database holds its end.
    void End(int64_t key, int64_t endMs, double strength);
    // The event lies in another recording, of folder; nothing changes when its database is another
    // folder's.
    void SetRecording(int64_t key, const std::string& folder, const std::string& recording, int64_t offsetMs);
    // Looks whether each database is still there and writes what waits, when it can.
    void Check();
    // Events waiting for their database, in all folders.
    size_t Waiting() const;
    // Events dropped because too many waited.
    int64_t Dropped() const { return m_droppedTotal; }

private:
    struct Entry {
        std::string folder;
        EventRecord record;   // with the end once it ended
        int64_t row = 0;      // in the database as it is now; 0: not (or no longer) written
        bool ended = false;
        bool dirty = false;   // written, but a change of its waits
        bool queued = false;  // in its folder's waiting list
    };
    enum class State { Unknown, Good, Unwritable };
    struct Folder {
        std::unique_ptr<EventStore> store;
        std::deque<int64_t> waiting;  // keys, oldest first
        State state = State::Unknown;
        std::string reason;
        int64_t dropped = 0;  // since it was last told
        bool lost = false;    // the file went away; said once it is made again
    };

    bool Usable(const std::string& name, Folder& folder);
    void Flush(const std::string& name, Folder& folder);
    bool Write(Folder& folder, Entry& entry);
    void Queue(Folder& folder, int64_t key, Entry& entry);
    void Lost(const std::string& name, Folder& folder);
    void SetState(const std::string& name, Folder& folder, State state, const QString& notice);

    EngineReports& m_reports;
    std::map<std::string, Folder> m_folders;
    std::map<int64_t, Entry> m_entries;  // open events and those that wait
    int64_t m_nextKey = 1;
    int64_t m_droppedTotal = 0;
};

// The name an unreadable database is given when it is set aside: kDatabaseName, kBrokenMark and
// the local time "YYYYMMDD-HHMMSS".
std::string BrokenDatabaseName(time_t when);
