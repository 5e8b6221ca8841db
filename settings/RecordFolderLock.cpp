#include "settings/RecordFolderLock.h"

#include <map>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace {
std::string LockPathIn(const std::string& folder)
{
    return folder + (folder.empty() || folder.back() == '/' ? "" : "/") + RecordFolderLock::kFileName;
}

using FolderId = std::pair<unsigned long long, unsigned long long>;

// The holds of this process by folder: one lock per folder, shared by every object that takes it.
struct ProcessLocks {
    std::mutex mutex;
    std::map<FolderId, std::weak_ptr<CFileLock>> byFolder;
};

ProcessLocks& ProcessHolds()
{
    static ProcessLocks holds;
    return holds;
}

std::shared_ptr<CFileLock> HeldHere(const FolderId& id)
{
    ProcessLocks& h = ProcessHolds();
    std::lock_guard lock(h.mutex);
    auto it = h.byFolder.find(id);
    if (it == h.byFolder.end())
        return nullptr;
    std::shared_ptr<CFileLock> held = it->second.lock();
    if (!held || !held->Locked()) {
        h.byFolder.erase(it);
        return nullptr;
    }
    return held;
}
}  // namespace

bool RecordFolderLock::IsMine(const std::string& folder) const
{
    struct stat st {};
    return Holds() && ::stat(folder.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino;
}

RecordFolderLock::Result RecordFolderLock::Take(const std::string& folder)
{
    if (IsMine(folder))
        return Result::Taken;
    Release();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return Result::Unchecked;
    const FolderId id{st.st_dev, st.st_ino};
    ProcessLocks& h = ProcessHolds();
    std::lock_guard guard(h.mutex);
    std::shared_ptr<CFileLock> lock = h.byFolder.count(id) ? h.byFolder[id].lock() : nullptr;
    if (!lock || !lock->Locked()) {
        // Readable by all: another user's Wardex recording into a shared folder sees the lock too.
        lock = std::make_shared<CFileLock>(LockPathIn(folder), 0644);
        switch (lock->TryLock()) {
        case CFileLock::Result::Held: return Result::Held;
        case CFileLock::Result::Failed: return Result::Unchecked;
        case CFileLock::Result::Taken: break;
        }
        h.byFolder[id] = lock;
    }
    m_lock = std::move(lock);
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    return Result::Taken;
}

void RecordFolderLock::Release()
{
    if (!m_lock)
        return;
    ProcessLocks& h = ProcessHolds();
    std::lock_guard guard(h.mutex);
    // The last holder of the process frees the lock (and removes its file, still locked).
    m_lock.reset();
}

bool RecordFolderLock::HeldByOther(const std::string& folder) const
{
    if (IsMine(folder))
        return false;
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) == 0 && HeldHere({dir.st_dev, dir.st_ino}))
        return false;
    struct stat st {};
    if (::stat(LockPathIn(folder).c_str(), &st) != 0)
        return false;  // no lock file: nobody records there
    CFileLock probe(LockPathIn(folder), 0644);
    const bool held = probe.TryLock() == CFileLock::Result::Held;
    probe.Release(false);  // a free lock file stays as it was
    return held;
}
