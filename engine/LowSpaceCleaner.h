// Low-space reaction, one thread at a time: deletes the oldest recordings until the drive has room; cleanup any thread, Start/Stop UI thread.
#pragma once
#include "engine/FreeSpace.h"
#include "media/RecordingNames.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A file changed less than this many seconds ago may still be written by some run, and is kept.
constexpr int kRecordingMinAgeSeconds = 120;

struct CleanupResult {
    enum Outcome {
        NotLow,           // the drive was not low (or its space unknown): nothing done, nothing said
        Recovered,        // deleted oldest recordings until the drive was above the threshold (as
                          // measured, or as counted from the blocks of the deleted files)
        StillLow,         // deleted every recording it could, the drive is still low
        NothingToDelete,  // nothing could be deleted: the disk is full of other things
        Cancelled,        // stopped from outside (program exit) before the work was done
    };
    Outcome outcome = NotLow;
    std::vector<std::string> deletedFiles;    // "YYYY-MM-DD/HH：MM：SS #N.avi", in deletion order
    std::vector<std::string> removedFolders;  // day folders left empty and removed, "YYYY-MM-DD"
    int failedDeletions = 0;                  // candidates whose unlink failed (permissions, read-only)
    int keptInUse = 0;                        // recordings kept because the run writes them
    int keptRecent = 0;                       // recordings kept because they changed a moment ago
    bool folderHeldElsewhere = false;         // another process holds the folder: nothing touched
    std::string statusText;                   // for status pane 1; empty when nothing is to be said
};

// Deletes recordings below saveFolder, oldest first (by the day in the folder name, then the
// start time, the camera number and the copy number in the file name, which is when the
// recording began), as long as IsFreeSpaceLow(saveFolder, thresholdGiB, disk) holds and the space
// seen at the start plus the blocks of the files deleted so far is still at most the threshold.
// Only the program's own recordings go (the names above, entered in the folder's catalogue), each
// through OwnFileDeleter with its events. Kept: every file named in filesInUse (the run in
// progress; compared by path and by identity), every file some process has open, files changed
// in the last minAgeSeconds, and everything else. Nothing is done while another process holds
// the folder's lock. Symbolic links are never followed below the save folder (a linked day folder
// or file is skipped), and nothing on another file system is touched. A day folder emptied here
// is removed. cancel, when set, stops it between two files.
CleanupResult CleanupOldRecordings(const std::string& saveFolder, const std::vector<std::string>& filesInUse,
                                   float thresholdGiB, const DiskQuery& disk,
                                   const std::atomic<bool>* cancel = nullptr,
                                   int minAgeSeconds = kRecordingMinAgeSeconds);

// One low-space job: what the thread gets, all taken on the UI thread before it starts.
struct LowSpaceJob {
    std::string saveFolder;
    std::vector<std::string> filesInUse;
    float thresholdGiB = kLowSpaceThresholdGiB;
    DiskQuery disk;  // CurrentDiskQuery() when the job was made
    // Where the cleanup's text goes (the host's status line); empty: nowhere.
    std::function<void(const std::string& text)> report;
};

// Body of the low-space thread: the cleanup, then its text to job.report. Returns 0.
int LowSpaceProc(const LowSpaceJob& job, const std::atomic<bool>* cancel = nullptr);

// Owner of the low-space thread: at most one runs; a start while it runs does nothing. The thread
// is joined by the next start, by Stop and by the destructor (program exit).
class LowSpaceCleaner {
public:
    LowSpaceCleaner() = default;
    ~LowSpaceCleaner();
    LowSpaceCleaner(const LowSpaceCleaner&) = delete;
    LowSpaceCleaner& operator=(const LowSpaceCleaner&) = delete;

    // Starts LowSpaceProc(job) on a new thread; false (and nothing started) while one still runs.
    bool Start(LowSpaceJob job);
    bool IsRunning() const { return m_running.load(); }
    // Waits for the running thread, if any, to finish its work.
    void Wait();
    // Asks the running thread to stop after its current file and waits for it.
    void Stop();

    // The program's one cleaner.
    static LowSpaceCleaner& Instance();

private:
    std::mutex m_mutex;  // guards m_thread
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancel{false};
};
