/*
 * Holds one replaceable disk query behind a mutex; readers get a copy with the system's statvfs
 * query filled in where none was set, and the low-space check and the cleanup job use that copy,
 * so a later SetDiskQuery never changes a cleanup already started.
 */
#include "engine/FreeSpace.h"

#include "engine/LowSpaceCleaner.h"

#include <mutex>

namespace {
std::mutex g_diskQueryMutex;
DiskQuery g_diskQuery;  // empty members = the system's queries
}

DiskQuery SystemDiskQuery()
{
    DiskQuery q;
    q.freeSpace = [](const std::string& folder, DiskSpace& space) {
        return DiskInfo::GetDiskFreeSpace(folder, space);
    };
    return q;
}

void SetDiskQuery(DiskQuery query)
{
    std::lock_guard lock(g_diskQueryMutex);
    g_diskQuery = std::move(query);
}

DiskQuery CurrentDiskQuery()
{
    DiskQuery q;
    {
        std::lock_guard lock(g_diskQueryMutex);
        // Copied under the lock so that the query itself later runs without holding it.
        q = g_diskQuery;
    }
    if (!q.freeSpace)
        q.freeSpace = SystemDiskQuery().freeSpace;
    return q;
}

float BytesToGiB(uint64_t bytes)
{
    // Exact in double up to 2^53 bytes; one rounding, to float.
    return static_cast<float>(static_cast<double>(bytes) / 1073741824.0);
}

bool IsFreeSpaceLow(const std::string& root, float thresholdGiB)
{
    return IsFreeSpaceLow(root, thresholdGiB, CurrentDiskQuery());
}

bool IsFreeSpaceLow(const std::string& root, float thresholdGiB, const DiskQuery& disk)
{
    // An empty save folder, a missing query or an unreadable free space all read as not low, and
    // the cleanup then deletes nothing.
    if (root.empty() || !disk.freeSpace)
        return false;
    DiskSpace space;
    if (!disk.freeSpace(root, space))
        return false;
    return BytesToGiB(space.availableBytes) <= thresholdGiB;
}

bool StartLowSpaceCleanup(const std::string& saveFolder, std::vector<std::string> filesInUse, float thresholdGiB,
                          std::function<void(const std::string& text)> report)
{
    LowSpaceJob job;
    job.saveFolder = saveFolder;
    job.filesInUse = std::move(filesInUse);
    job.thresholdGiB = thresholdGiB;
    job.disk = CurrentDiskQuery();
    job.report = std::move(report);
    return LowSpaceCleaner::Instance().Start(std::move(job));
}

bool IsLowSpaceCleanupRunning()
{
    return LowSpaceCleaner::Instance().IsRunning();
}

void StopLowSpaceCleanup()
{
    LowSpaceCleaner::Instance().Stop();
}
