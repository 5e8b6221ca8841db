// An advisory lock (flock) on a file that names what it guards. The system frees it with the
// process, so a crashed or killed holder never leaves a lock that blocks. Any thread; one object
// is used by one thread at a time.
#pragma once
#include <string>

class CFileLock {
public:
    enum class Result {
        Taken,   // this object holds the lock
        Held,    // another holder (another process, or another object here) has it
        Failed,  // the file cannot be made or locked; the reason is in *why
    };

    // mode: the rights of the file when it is made (0600 for the user's own, 0644 where other
    // users' processes must be able to see the lock too).
    explicit CFileLock(std::string path, unsigned mode = 0600);
    ~CFileLock();  // Release(true)
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Takes the lock without waiting. A symbolic link in the file's place is never followed.
    Result TryLock(std::string* why = nullptr);
    bool Locked() const { return m_fd >= 0; }
    // Replaces the content of the locked file (what the holder tells others); false without the
    // lock or when the write fails.
    bool WriteContent(const std::string& text);
    // Frees the lock; with removeFile the file goes first (still locked, so that nobody takes a
    // lock on a file that is about to disappear).
    void Release(bool removeFile = true);
    const std::string& Path() const { return m_path; }

    // Up to 4 KiB of the file's content; empty when it cannot be read.
    static std::string ReadContent(const std::string& path);

private:
    std::string m_path;
    unsigned m_mode;
    int m_fd = -1;
};
