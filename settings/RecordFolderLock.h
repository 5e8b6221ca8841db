// Who records into a recording folder: a hidden lock file in the folder itself, locked by the
// process that records there for as long as its run lasts. Whatever path, symbolic link or
// environment leads a process to the folder, it meets the same file. One object per run owner
// (UI thread); the checks are for any thread.
#pragma once
#include "platform/FileLock.h"

#include <memory>
#include <string>

class RecordFolderLock {
public:
    enum class Result { Taken, Held, Unchecked };
    static constexpr const char* kFileName = ".wardex-recording.lock";

    // Holds the lock of folder (a lock of another folder held so far is given up first). Held:
    // another process records there. Unchecked: the folder takes no lock file (missing, read-only,
    // no locks on its file system); nobody can record there through this program either way.
    Result Take(const std::string& folder);
    void Release();
    bool Holds() const { return m_lock && m_lock->Locked(); }

    // True when another process (or another object of this one) holds the lock of folder; false
    // for the folder this object holds, for a free one, and when it cannot be told.
    bool HeldByOther(const std::string& folder) const;

private:
    bool IsMine(const std::string& folder) const;

    std::unique_ptr<CFileLock> m_lock;
    unsigned long long m_dev = 0, m_ino = 0;  // the folder held
};
