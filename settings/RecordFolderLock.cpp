#include "settings/RecordFolderLock.h"

#include <sys/stat.h>

namespace {
std::string LockPathIn(const std::string& folder)
{
    return folder + (folder.empty() || folder.back() == '/' ? "" : "/") + RecordFolderLock::kFileName;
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
    // Readable by all: another user's Wardex recording into a shared folder sees the lock too.
    auto lock = std::make_unique<CFileLock>(LockPathIn(folder), 0644);
    switch (lock->TryLock()) {
    case CFileLock::Result::Held: return Result::Held;
    case CFileLock::Result::Failed: return Result::Unchecked;
    case CFileLock::Result::Taken: break;
    }
    m_lock = std::move(lock);
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    return Result::Taken;
}

void RecordFolderLock::Release()
{
    if (m_lock)
        m_lock->Release(true);
    m_lock.reset();
}

bool RecordFolderLock::HeldByOther(const std::string& folder) const
{
    if (IsMine(folder))
        return false;
    struct stat st {};
    if (::stat(LockPathIn(folder).c_str(), &st) != 0)
        return false;  // no lock file: nobody records there
    CFileLock probe(LockPathIn(folder), 0644);
    const bool held = probe.TryLock() == CFileLock::Result::Held;
    probe.Release(false);  // a free lock file stays as it was
    return held;
}
