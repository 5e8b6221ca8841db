// Free-space watch of the file system that holds the save folder: the low-space rule and the replaceable disk query; any thread.
#pragma once
#include "platform/DiskInfo.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Free space, in GiB, at or below which the save folder's drive counts as low.
constexpr float kLowSpaceThresholdGiB = 0.3f;

// The disk query the free-space watch makes. Tests replace it with a fake disk.
struct DiskQuery {
    std::function<bool(const std::string& folder, DiskSpace& space)> freeSpace;
};

// The running system's query (statvfs of the folder).
DiskQuery SystemDiskQuery();
// Replaces the query used by IsFreeSpaceLow and the low-space cleanup; left empty it is the
// system's query. SetDiskQuery({}) restores the system.
void SetDiskQuery(DiskQuery query);
// The query in force now, the system's when none was set.
DiskQuery CurrentDiskQuery();

// bytes / 2^30, rounded to single precision.
float BytesToGiB(uint64_t bytes);

// True only when the free space of the file system that holds root can be read, whatever kind
// it is (a local disk, a USB disk, a network mount, tmpfs: recordings fill each of them alike),
// and the bytes an ordinary user may still write (f_bavail, not the root reserve in f_bfree:
// recording fails once f_bavail is spent), divided by 2^30 and rounded to single precision, are
// at most thresholdGiB. With 0.3 that is about 322122560 bytes (0.3f * 2^30); the float rounding
// keeps a few more bytes on the low side (up to 322122576).
// On Linux root is the save folder itself: there is no drive letter whose first three
// characters would name the drive, and statvfs wants a path on the file system in question.
bool IsFreeSpaceLow(const std::string& root, float thresholdGiB);
bool IsFreeSpaceLow(const std::string& root, float thresholdGiB, const DiskQuery& disk);

// The low-space reaction (see LowSpaceCleaner): deletes the oldest recordings below saveFolder on
// a thread of its own until the drive is above thresholdGiB again, and says so to report (from
// that thread). Called by the engine timer on the UI thread with the file names of the run in
// progress. False, and nothing started, while an earlier cleanup still runs: there are never two
// at once.
bool StartLowSpaceCleanup(const std::string& saveFolder, std::vector<std::string> filesInUse,
                          float thresholdGiB = kLowSpaceThresholdGiB,
                          std::function<void(const std::string& text)> report = {});
bool IsLowSpaceCleanupRunning();
// Program exit (UI thread): asks a running cleanup to stop after its current file and joins it.
void StopLowSpaceCleanup();
