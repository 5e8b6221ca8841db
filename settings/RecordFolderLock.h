// Who records into (and deletes in) a recording folder: a hidden lock file in the folder itself,
// locked by the process that works there for as long as its work lasts. Whatever path, symbolic
// link or environment leads a process to the folder, it meets the same file. Within one process
// the objects that take the same folder share one hold: the run, a storage pass and a deletion
// of the same process never shut each other out, and the lock goes when the last of them lets
// go. Take/Release of one object on one thread at a time; the checks for any thread.
#pragma once
#include "platform/FileLock.h"

#include <memory>
#include <string>

class RecordFolderLock {
public:
    enum class Result { Taken, Held, Unchecked };
    static constexpr const char* kFileName = ".wardex-recording.lock";

    RecordFolderLock() = default;
    ~RecordFolderLock() { Release(); }
    RecordFolderLock(const RecordFolderLock&) = delete;
    RecordFolderLock& operator=(const RecordFolderLock&) = delete;

    // Holds the lock of folder (a lock of another folder held so far is given up first). Taken
    // also when another object of this process holds it already (the hold is then shared). Held:
    // another process works there. Unchecked: the folder takes no lock file (missing, read-only,
    // no locks on its file system); nobody can record there through this program either way.
    Result Take(const std::string& folder);
    void Release();
    bool Holds() const { return m_lock && m_lock->Locked(); }

    // True when another process holds the lock of folder; false for a folder this process holds,
    // for a free one, and when it cannot be told.
    bool HeldByOther(const std::string& folder) const;

private:
    bool IsMine(const std::string& folder) const;

    std::shared_ptr<CFileLock> m_lock;
    unsigned long long m_dev = 0, m_ino = 0;  // the folder held
};
