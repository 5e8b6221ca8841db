// The storage rules of the recording folder: keep recordings at most so many days, and at most so
// many GB in total. Only the program's own recordings (the recording names, and entered in the
// folder's catalogue: media/OwnFileDeleter) are ever counted or deleted, oldest first; a file that
// any process has open, or changed in the last kRecordingMinAgeSeconds, is never deleted, and a
// pass touches nothing in a folder whose lock another process holds. The deciding part is pure;
// the pass lists, deletes and reports. Any thread; StorageKeeper's Start/Stop on one thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <tuple>
#include <vector>

// One recording found in the folder.
struct StoredFile {
    std::string day;   // its day folder, "YYYY-MM-DD"
    std::string name;  // "HH：MM：SS #N.avi", "HH：MM：SS #N (2).mkv" ...
    int dayNumber = 0; // the day as days since 1970-01-01
    int hour = 0, minute = 0, second = 0;
    uint64_t camera = 0;
    int copy = 1;      // the copy number of a name taken in the same second
    uint64_t bytes = 0;
    dev_t dev = 0;     // the file's identity when it was found
    ino_t ino = 0;
    bool inUse = false;   // being written by the run in progress, or open in some process
    bool recent = false;  // changed in the last kRecordingMinAgeSeconds: some run may still write it

    std::tuple<int, int, int, int, uint64_t, int, std::string> Key() const
    {
        return {dayNumber, hour, minute, second, camera, copy, name};
    }
};

// 0 means no limit.
struct StorageLimits {
    int maxDays = 0;  // keep the recordings of today and the maxDays - 1 days before
    int maxGiB = 0;   // keep at most this many GiB of recordings
    bool Any() const { return maxDays > 0 || maxGiB > 0; }
};

struct StorageDecision {
    std::vector<size_t> byAge;    // indexes of the files the day limit deletes, oldest first
    std::vector<size_t> byTotal;  // indexes of the files the total limit deletes, oldest first
    int keptInUse = 0;            // over a limit, kept because a run writes them
    int keptRecent = 0;           // over a limit, kept because they changed a moment ago
};

// What the limits delete from files (any order), with today as days since 1970-01-01.
StorageDecision DecideStorage(const std::vector<StoredFile>& files, const StorageLimits& limits, int today);

// Days since 1970-01-01 of a calendar date (proleptic Gregorian).
int DayNumber(int year, int month, int day);
// Today in local time as DayNumber.
int LocalDayNumber(time_t t);

// Space used by the recordings per day and per camera.
struct StorageUsage {
    uint64_t totalBytes = 0;
    int files = 0;
    std::map<std::string, uint64_t> perDay;
    std::map<uint64_t, uint64_t> perCamera;
};
StorageUsage MeasureUsage(const std::vector<StoredFile>& files);
// "录像共 3.2 GB：按日 2026-12-16 1.1 GB、…；按摄像头 #1 2.0 GB、…" (the newest days first, at
// most maxDays of them).
std::string UsageText(const StorageUsage& usage, size_t maxDays = 7);
// Bytes as "1.2 GB" / "340 MB".
std::string SizeText(uint64_t bytes);

class OpenFilesNow;

// The program's own recordings below saveFolder: recording names in day folders that the
// catalogue holds (own; by default the catalogue of the folder's database, when it has one). No
// symbolic link is followed, nothing on another file system taken. Marked in use (by path or
// identity, or open in any process as open says, when given) and recent as of now.
std::vector<StoredFile> ScanRecordings(const std::string& saveFolder, const std::vector<std::string>& filesInUse,
                                       time_t now);
std::vector<StoredFile> ScanRecordings(const std::string& saveFolder, const std::vector<std::string>& filesInUse,
                                       time_t now, const std::set<std::string>& own, const OpenFilesNow* open);

struct StoragePassResult {
    std::vector<std::string> deletedByAge;    // "YYYY-MM-DD/HH：MM：SS #N.avi"
    std::vector<std::string> deletedByTotal;
    int failedDeletions = 0;
    int keptInUse = 0, keptRecent = 0;
    bool folderHeldElsewhere = false;  // another process holds the folder: nothing was touched
    int catalogued = 0;                // files of an older version entered in the catalogue
    StorageUsage usage;      // after the deletions
    std::string statusText;  // what the pass did and the space used, one line
};

// One pass, holding the folder's lock for its length (nothing at all is done when another process
// holds it, or when it cannot be had): catalogue an older version's files the first time, scan,
// decide, delete through OwnFileDeleter (each file looked at again right before), remove day
// folders left empty. cancel stops it between two files.
StoragePassResult RunStoragePass(const std::string& saveFolder, const std::vector<std::string>& filesInUse,
                                 const StorageLimits& limits, time_t now,
                                 const std::atomic<bool>* cancel = nullptr);

// Runs passes on a thread of its own, one at a time; a start while one runs does nothing. The
// result goes to `done` on that thread. Stop (and the destructor) cancels and joins.
class StorageKeeper {
public:
    using Done = std::function<void(const StoragePassResult&)>;
    StorageKeeper() = default;
    ~StorageKeeper();
    StorageKeeper(const StorageKeeper&) = delete;
    StorageKeeper& operator=(const StorageKeeper&) = delete;

    bool Start(std::string saveFolder, std::vector<std::string> filesInUse, StorageLimits limits, Done done);
    bool IsRunning() const { return m_running.load(); }
    void Wait();
    void Stop();

private:
    std::mutex m_mutex;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancel{false};
};
