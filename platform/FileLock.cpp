/*
 * Takes an exclusive, non-blocking flock on a lock file that its holder deletes on release.
 * TryLock opens the file without following links, locks it, and then checks that the name still
 * leads to the locked file. The descriptor kept in m_fd is the lock itself, so closing it frees
 * it. WriteContent and ReadContent pass a short message through the file's content.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int OpenNoFollow(const std::string& path, unsigned mode)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
        // A lock file of another user that this user may only read still locks.
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
}  // namespace

CFileLock::CFileLock(std::string path, unsigned mode) : m_path(std::move(path)), m_mode(mode) {}

CFileLock::~CFileLock() { Release(true); }

CFileLock::Result CFileLock::TryLock(std::string* why)
{
    if (m_fd >= 0)
        return Result::Taken;
    auto fail = [&](int err) {
        if (why)
            *why = m_path + ": " + std::strerror(err);
        return Result::Failed;
    };
    // A holder removes the file on release: the lock taken must be on the file that the name
    // still leads to, or it guards nothing.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = OpenNoFollow(m_path, m_mode);
        if (fd < 0)
            return fail(errno);
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int err = errno;
            ::close(fd);
            // With LOCK_NB, EWOULDBLOCK means another open file description already holds the
            // lock.
            if (err == EWOULDBLOCK)
                return Result::Held;
            return fail(err);
        }
        struct stat held {}, named {};
        // The same device and inode mean the locked file is the one the name leads to. Otherwise a
        // holder removed the file between our open and our flock, and the loop opens the name
        // again, up to 100 times before failing with EAGAIN.
        if (::fstat(fd, &held) == 0 && ::lstat(m_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            m_fd = fd;
            return Result::Taken;
        }
        ::close(fd);  // removed (and perhaps made again) meanwhile: try the new one
    }
    return fail(EAGAIN);
}

bool CFileLock::WriteContent(const std::string& text)
{
    // Truncating first drops any longer earlier content, and pwrite at explicit offsets writes
    // from the start whatever the file position is.
    if (m_fd < 0 || ::ftruncate(m_fd, 0) != 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::pwrite(m_fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void CFileLock::Release(bool removeFile)
{
    if (m_fd < 0)
        return;
    if (removeFile)
        ::unlink(m_path.c_str());
    ::close(m_fd);  // frees the lock
    m_fd = -1;
}

std::string CFileLock::ReadContent(const std::string& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {};
    char buf[4096];
    ssize_t n;
    do {
        n = ::pread(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    // A single pread of at most 4096 bytes is made, so longer content is cut there, and a read
    // error gives "".
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
