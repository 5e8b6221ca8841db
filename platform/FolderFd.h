// A folder opened as a descriptor, closed with its owner, and the open itself (EINTR taken as
// "try again"): for walking and deleting below a folder without following links. Any thread.
#pragma once
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

class FolderFd {
public:
    explicit FolderFd(int fd) : m_fd(fd) {}
    ~FolderFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The folder name below at (AT_FDCWD: a path); noFollow: a symbolic link there is refused. -1 on failure.
inline int OpenFolder(int at, const char* name, bool noFollow)
{
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    } while (fd < 0 && errno == EINTR);
    return fd;
}
