/*
 * Keeps the events and the file catalogue of one record folder in a single SQLite database. Open
 * creates the file and its tables, switches to write-ahead logging, and records the file's device
 * and inode so StillOnDisk can tell when it has gone. Each method that runs statements on a built
 * store holds m_mutex while doing so, which lets one connection serve several threads. Every event
 * row carries the mark of the process that stored it. At start, the free functions open an
 * existing database of a folder and end the rows of other runs at the end of their recordings,
 * worked out from each recording's name and file.
 */
#include "media/EventStore.h"

#include "media/PlaybackClock.h"
#include "media/RecordingIndex.h"
#include "media/RecordingNames.h"
#include "media/SqlStatement.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

namespace {

// This process's mark: events it stores carry it, so that the clean-up of events left open by a
// dead process passes over them. Made anew in a forked child.
std::string ThisRun()
{
    // The mark is the pid plus clock ticks taken at the first call in that process. A forked child
    // has a new pid, so it gets a fresh mark. The mutex guards the three statics.
    static std::mutex mutex;
    static pid_t pid = 0;
    static std::string run;
    std::lock_guard lock(mutex);
    if (pid != ::getpid()) {
        pid = ::getpid();
        run = std::to_string(pid) + "-" +
              std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    }
    return run;
}

// end_ms stays NULL while an event is open, and recording holds an empty string when the event has
// none. IF NOT EXISTS lets this run on every Open.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS events ("
    " id INTEGER PRIMARY KEY,"
    " camera INTEGER NOT NULL, camera_name TEXT NOT NULL, kind INTEGER NOT NULL,"
    " start_ms INTEGER NOT NULL, end_ms INTEGER, strength REAL NOT NULL,"
    " recording TEXT NOT NULL, offset_ms INTEGER NOT NULL, thumbnail BLOB, run TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS events_start ON events(start_ms);"
    "CREATE INDEX IF NOT EXISTS events_recording ON events(recording);"
    // The files the program wrote here, by their path below the folder, and facts of the folder.
    "CREATE TABLE IF NOT EXISTS own_files (path TEXT PRIMARY KEY, added_ms INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS folder_facts (name TEXT PRIMARY KEY, value TEXT NOT NULL);";

}  // namespace

// Any kind other than Face or Person, Motion included, gets motion's name.
const char* EventKindName(EventKind kind)
{
    switch (kind) {
    case EventKind::Face: return "人脸";
    case EventKind::Person: return "人形";
    default: return "移动";
    }
}

// A slash is added only when missing; an empty folder names the file relative to the working
// directory.
std::unique_ptr<EventStore> EventStore::Open(const std::string& folder, std::string* error, bool* unreadable)
{
    if (unreadable)
        *unreadable = false;
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += kDatabaseName;
    sqlite3* db = nullptr;
    // CREATE makes a missing database. FULLMUTEX has SQLite serialise use of the connection
    // itself, beside m_mutex.
    const int rc = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // If the connection was made, its own message is used; without one, the generic text for
        // the code.
        if (error)
            *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    // While another connection holds the lock, a statement waits up to 5000 ms before giving up
    // busy.
    sqlite3_busy_timeout(db, 5000);
    std::unique_ptr<EventStore> store(new EventStore(db));
    // With the write-ahead log, a commit survives the death of the process; NORMAL leaves out the
    // sync that only a power cut would need.
    if (!store->Exec("PRAGMA journal_mode=WAL;") || !store->Exec("PRAGMA synchronous=NORMAL;") ||
        !store->Exec(kSchema)) {
        if (error)
            *error = sqlite3_errmsg(db);
        const int code = sqlite3_errcode(db);
        // Only NOTADB or CORRUPT mark the file as present but unreadable; locks or permissions do
        // not. The store's destructor closes db on this return.
        if (unreadable)
            *unreadable = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
        return nullptr;
    }
    // stat comes after the schema, so the file exists by now. If stat fails, m_path stays empty
    // and StillOnDisk reports false from then on.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        store->m_path = path;
        store->m_device = st.st_dev;
        store->m_inode = st.st_ino;
    }
    return store;
}

EventStore::EventStore(sqlite3* db) : m_db(db) {}

EventStore::~EventStore()
{
    sqlite3_close(m_db);
}

// Removal of the file or its folder fails stat. Another file at the same path shows by a differing
// device or inode.
bool EventStore::StillOnDisk() const
{
    struct stat st {};
    return !m_path.empty() && ::stat(m_path.c_str(), &st) == 0 && uint64_t(st.st_dev) == m_device &&
           uint64_t(st.st_ino) == m_inode;
}

std::string EventStore::LastError() const
{
    std::lock_guard lock(m_mutex);
    return sqlite3_errmsg(m_db);
}

// Exec takes no lock. Callers hold m_mutex, or run before the store is shared.
bool EventStore::Exec(const char* sql) const
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// 0 signals failure, since auto-assigned rowids start at 1.
int64_t EventStore::Add(const EventRecord& e)
{
    std::lock_guard lock(m_mutex);
    SqlStatement st(m_db,
                 "INSERT INTO events (camera, camera_name, kind, start_ms, end_ms, strength, recording, offset_ms,"
                 " thumbnail, run) VALUES (?,?,?,?,?,?,?,?,?,?)");
    if (!st)
        return 0;
    st.Bind(1, int64_t(e.camera));
    st.Bind(2, e.cameraName);
    st.Bind(3, int64_t(e.kind));
    st.Bind(4, e.startMs);
    // An endMs of 0 leaves parameter 5 unbound, so SQLite stores NULL: the event is open. An empty
    // thumbnail likewise stays NULL.
    if (e.endMs)
        st.Bind(5, e.endMs);
    st.Bind(6, e.strength);
    st.Bind(7, e.recording);
    st.Bind(8, e.offsetMs);
    if (!e.thumbnail.empty())
        sqlite3_bind_blob(st.get(), 9, e.thumbnail.data(), int(e.thumbnail.size()), SQLITE_TRANSIENT);
    st.Bind(10, ThisRun());
    return st.Step() == SQLITE_DONE ? sqlite3_last_insert_rowid(m_db) : 0;
}

bool EventStore::End(int64_t id, int64_t endMs, double strength)
{
    std::lock_guard lock(m_mutex);
    // MAX keeps the end from falling before the start (end 900 with start 1000 stores 1000).
    // Strength only grows. A missing id changes no row and gives false.
    SqlStatement st(m_db, "UPDATE events SET end_ms = MAX(?, start_ms), strength = MAX(strength, ?) WHERE id = ?");
    if (!st)
        return false;
    st.Bind(1, endMs);
    st.Bind(2, strength);
    st.Bind(3, id);
    return st.Step() == SQLITE_DONE && sqlite3_changes(m_db) == 1;
}

bool EventStore::SetRecording(int64_t id, const std::string& recording, int64_t offsetMs)
{
    std::lock_guard lock(m_mutex);
    SqlStatement st(m_db, "UPDATE events SET recording = ?, offset_ms = ? WHERE id = ?");
    if (!st)
        return false;
    st.Bind(1, recording);
    st.Bind(2, offsetMs);
    st.Bind(3, id);
    return st.Step() == SQLITE_DONE && sqlite3_changes(m_db) == 1;
}

std::vector<EventRecord> EventStore::Between(int64_t fromMs, int64_t toMs) const
{
    std::lock_guard lock(m_mutex);
    std::vector<EventRecord> out;
    // IFNULL turns an open event's NULL end into 0, as EventRecord expects. The range is
    // half-open, and events with the same start are ordered by id.
    SqlStatement st(m_db,
                 "SELECT id, camera, camera_name, kind, start_ms, IFNULL(end_ms, 0), strength, recording, offset_ms"
                 " FROM events WHERE start_ms >= ? AND start_ms < ? ORDER BY start_ms, id");
    if (!st)
        return out;
    st.Bind(1, fromMs);
    st.Bind(2, toMs);
    while (st.Step() == SQLITE_ROW) {
        EventRecord e;
        e.id = st.Int(0);
        e.camera = int(st.Int(1));
        e.cameraName = st.Text(2);
        const int64_t kind = st.Int(3);
        // Stored kinds 1 and 2 are Face and Person; any other number reads as Motion.
        e.kind = kind == 1 ? EventKind::Face : kind == 2 ? EventKind::Person : EventKind::Motion;
        e.startMs = st.Int(4);
        e.endMs = st.Int(5);
        e.strength = sqlite3_column_double(st.get(), 6);
        e.recording = st.Text(7);
        e.offsetMs = st.Int(8);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<unsigned char> EventStore::Thumbnail(int64_t id) const
{
    std::lock_guard lock(m_mutex);
    SqlStatement st(m_db, "SELECT thumbnail FROM events WHERE id = ?");
    st.Bind(1, id);
    if (!st || st.Step() != SQLITE_ROW)
        return {};
    // The blob pointer lives only as long as the statement, so the bytes are copied here. No row
    // or a NULL thumbnail gives an empty vector.
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st.get(), 0));
    return p ? std::vector<unsigned char>(p, p + sqlite3_column_bytes(st.get(), 0)) : std::vector<unsigned char>();
}

// All deletes share one transaction. A statement that fails adds nothing to the count, and the
// rest still run. gone counts the rows actually deleted.
int EventStore::ForgetRecordings(const std::vector<std::string>& recordings)
{
    std::lock_guard lock(m_mutex);
    int gone = 0;
    Exec("BEGIN");
    for (const std::string& r : recordings) {
        SqlStatement st(m_db, "DELETE FROM events WHERE recording = ?");
        st.Bind(1, r);
        if (st && st.Step() == SQLITE_DONE)
            gone += sqlite3_changes(m_db);
    }
    Exec("COMMIT");
    return gone;
}

// Rows are collected under the lock, and the lock is released before recordingEndMs and End are
// called. End takes the same non-recursive mutex. Rows marked with this process's run are skipped.
int EventStore::CloseEventsLeftOpen(
    const std::function<std::optional<int64_t>(const std::string& recording)>& recordingEndMs)
{
    struct Open {
        int64_t id, startMs;
        std::string recording;
    };
    std::vector<Open> open;
    {
        std::lock_guard lock(m_mutex);
        SqlStatement st(m_db, "SELECT id, start_ms, recording FROM events WHERE end_ms IS NULL AND run <> ?");
        st.Bind(1, ThisRun());
        while (st && st.Step() == SQLITE_ROW)
            open.push_back({st.Int(0), st.Int(1), st.Text(2)});
    }
    int ended = 0;
    for (const Open& o : open) {
        const std::optional<int64_t> end = o.recording.empty() ? std::nullopt : recordingEndMs(o.recording);
        // A missing recording, or no end for it, ends the event at its start. A recording end
        // earlier than the start is raised to it. Strength 0 leaves the stored value, since End
        // keeps the larger.
        ended += End(o.id, end ? std::max(*end, o.startMs) : o.startMs, 0) ? 1 : 0;
    }
    return ended;
}

// The name splits at its first slash into a day folder and a file name. The time both give is
// passed, with the file's path, to RecordingStartMs.
std::optional<int64_t> RecordingFirstFrameMs(const std::string& folder, const std::string& recording)
{
    const size_t slash = recording.find('/');
    int y, mo, d, h, mi, s;
    uint64_t n;
    if (slash == std::string::npos || !ParseDayFolderName(recording.substr(0, slash), y, mo, d) ||
        !ParseRecordingFileName(recording.substr(slash + 1), h, mi, s, n))
        return std::nullopt;
    return RecordingStartMs(folder + recording, LocalTime(y, mo, d, h, mi, s));
}

// Both parts must be known; for example, a start of 5000 and a length of 60000 give 65000.
std::optional<int64_t> RecordingEndMs(const std::string& folder, const std::string& recording)
{
    const std::optional<int64_t> start = RecordingFirstFrameMs(folder, recording);
    if (!start)
        return std::nullopt;
    const std::optional<int64_t> length = RecordingLengthMs(folder + recording);
    if (!length)
        return std::nullopt;
    return *start + *length;
}

namespace {

// Checking first keeps Open's CREATE flag from making a database in a folder that had none. An
// error from exists counts as absent.
std::unique_ptr<EventStore> OpenExisting(const std::string& folder)
{
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(folder) / EventStore::kDatabaseName, ec))
        return nullptr;
    return EventStore::Open(folder);
}

}  // namespace

int ForgetRecordingEvents(const std::string& folder, const std::vector<std::string>& recordings)
{
    // An empty list opens nothing.
    if (recordings.empty())
        return 0;
    const auto store = OpenExisting(folder);
    return store ? store->ForgetRecordings(recordings) : 0;
}

int CloseEventsLeftOpen(const std::string& folder)
{
    const auto store = OpenExisting(folder);
    if (!store)
        return 0;
    // RecordingEndMs needs the folder to end with a slash.
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return store->CloseEventsLeftOpen([&](const std::string& r) { return RecordingEndMs(dir, r); });
}
