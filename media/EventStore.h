// The events found in a camera's pictures (motion, people, faces), kept in an SQLite database in the
// record folder (kDatabaseName, write-ahead log) beside the recordings they point to. An event
// that is still open when the program dies keeps no end; the next start gives it the end of its
// repaired recording (CloseEventsLeftOpen). Deleting a recording takes its events and their
// thumbnails with it (ForgetRecordings). The same database is the catalogue of the files the
// program wrote in the folder (recordings and photos, entered as they are made): only those are
// ever deleted (media/OwnFileDeleter). One EventStore may be used from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

enum class EventKind { Motion = 0, Face = 1, Person = 2 };

// The kind's name as the event store's users write it: "移动", "人形", "人脸".
const char* EventKindName(EventKind kind);

struct EventRecord {
    int64_t id = 0;
    int camera = 0;            // the camera's number (1 and up)
    std::string cameraName;
    EventKind kind = EventKind::Motion;
    int64_t startMs = 0;       // ms since 1970
    int64_t endMs = 0;         // 0 while the event is open
    double strength = 0;       // the changed share of the picture at its largest (0..1)
    std::string recording;     // the recording it lies in, "YYYY-MM-DD/HH：MM：SS #N.avi" or ".mkv"; may be empty
    int64_t offsetMs = 0;      // the event's start inside that recording
    std::vector<unsigned char> thumbnail;  // JPEG; left empty by the listings
};

class EventStore {
public:
    static constexpr const char* kDatabaseName = "wardex-events.sqlite";

    // Opens (or makes) the database in folder; null, with a reason in error, when it cannot.
    // unreadable is set when the file is there but holds no database SQLite can read.
    static std::unique_ptr<EventStore> Open(const std::string& folder, std::string* error = nullptr,
                                            bool* unreadable = nullptr);
    ~EventStore();
    EventStore(const EventStore&) = delete;
    EventStore& operator=(const EventStore&) = delete;

    // Stores a new event (its id is returned, 0 on failure). It belongs to this process's run: the
    // clean-up of events left open never touches it.
    int64_t Add(const EventRecord& event);
    // Ends an open event; strength replaces the stored one when larger.
    bool End(int64_t id, int64_t endMs, double strength);
    // The event lies in another recording than the one it was stored with, offsetMs into it.
    bool SetRecording(int64_t id, const std::string& recording, int64_t offsetMs);
    // Events that began in [fromMs, toMs), by start, without thumbnails.
    std::vector<EventRecord> Between(int64_t fromMs, int64_t toMs) const;
    std::vector<unsigned char> Thumbnail(int64_t id) const;
    // Removes the events of these recordings ("YYYY-MM-DD/HH：MM：SS #N.avi"); how many went.
    int ForgetRecordings(const std::vector<std::string>& recordings);
    // Ends every event that an earlier run left open: recordingEndMs gives the end of a recording
    // (ms since 1970), or nothing when it is gone; the event then ends where it began. How many
    // were ended.
    int CloseEventsLeftOpen(const std::function<std::optional<int64_t>(const std::string& recording)>& recordingEndMs);

    // The catalogue of the program's own files, by their path below the folder:
    // "YYYY-MM-DD/HH：MM：SS #N.avi" for a recording, "[YYYYMMDDHHMMSS]#N.jpg" for a photo.
    bool EnterFile(const std::string& file);
    bool IsOwnFile(const std::string& file) const;
    std::set<std::string> OwnFiles() const;
    // A file of the catalogue is gone: its entry and its events (thumbnails included) go together,
    // in one transaction. False when the database refused.
    bool ForgetFile(const std::string& file);
    // Whether the files an older version of the program left in the folder were catalogued (once,
    // when a holder of the folder first used this database).
    bool OlderFilesCatalogued() const;
    bool SetOlderFilesCatalogued();
    // False once the file this store writes is no longer at its path (deleted, or its folder gone):
    // what it writes then goes nowhere.
    bool StillOnDisk() const;
    // SQLite's words for the last failure.
    std::string LastError() const;

private:
    explicit EventStore(sqlite3* db);
    bool Exec(const char* sql) const;

    sqlite3* m_db;
    mutable std::mutex m_mutex;
    std::string m_path;
    uint64_t m_device = 0, m_inode = 0;
};

// When a recording's first frame was taken, ms since 1970 (RecordingStartMs). Nothing when the
// name is not a recording's. folder ends with '/'.
std::optional<int64_t> RecordingFirstFrameMs(const std::string& folder, const std::string& recording);
// Where a recording ends, ms since 1970: its first frame (RecordingStartMs) plus the time its
// pictures cover (RecordingLengthMs; an AVI or a Matroska file). Nothing when the file is gone or
// unreadable. folder ends with '/'.
std::optional<int64_t> RecordingEndMs(const std::string& folder, const std::string& recording);
// The database of folder, when it has one, forgets these recordings; how many events went.
int ForgetRecordingEvents(const std::string& folder, const std::vector<std::string>& recordings);
// The database of folder, when it has one, ends the events an earlier run left open at the end of
// their recordings; how many were ended.
int CloseEventsLeftOpen(const std::string& folder);
