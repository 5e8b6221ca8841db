// Free-space watch of the save folder's drive: the low-space rule and the replaceable disk queries; any thread.
#pragma once
#include "platform/DiskInfo.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Free space, in GiB, at or below which the save folder's drive counts as low.
constexpr float kLowSpaceThresholdGiB = 0.3f;

// The two disk queries the free-space watch makes. Tests replace them with a fake disk.
struct DiskQuery {
    std::function<DriveType(const std::string& folder)> driveType;
    std::function<bool(const std::string& folder, DiskSpace& space)> freeSpace;
};

// The running system's queries (mountinfo/sysfs and statvfs).
DiskQuery SystemDiskQuery();
// Replaces the queries used by IsFreeSpaceLow and the low-space cleanup; a member left empty
// uses the system's query. SetDiskQuery({}) restores the system.
void SetDiskQuery(DiskQuery query);
// The queries in force now, with empty members filled from the system.
DiskQuery CurrentDiskQuery();

// bytes / 2^30, rounded to single precision.
float BytesToGiB(uint64_t bytes);

// True only when root lies on a fixed (local, non-removable) drive, its free space can be read,
// and the bytes an ordinary user may still write (f_bavail, not the root reserve in f_bfree:
// recording fails once f_bavail is spent), divided by 2^30 and rounded to single precision, are
// at most thresholdGiB. With 0.3 that is about 322122560 bytes (0.3f * 2^30); the float rounding
// keeps a few more bytes on the low side (up to 322122576).
// On Linux root is the save folder itself: there is no drive letter whose first three
// characters would name the drive, and statvfs wants a path on the file system in question.
bool IsFreeSpaceLow(const std::string& root, float thresholdGiB);
bool IsFreeSpaceLow(const std::string& root, float thresholdGiB, const DiskQuery& disk);

// The low-space reaction (see LowSpaceCleaner): deletes the oldest recordings below saveFolder on
// a thread of its own until the drive is above thresholdGiB again, and says so in status pane 1.
// Called by the engine timer on the UI thread with the file names of the run in progress. False,
// and nothing started, while an earlier cleanup still runs: there are never two at once.
bool StartLowSpaceCleanup(const std::string& saveFolder, std::vector<std::string> filesInUse,
                          float thresholdGiB = kLowSpaceThresholdGiB);
bool IsLowSpaceCleanupRunning();
// Program exit (UI thread): asks a running cleanup to stop after its current file and joins it.
void StopLowSpaceCleanup();
