/*
 * Finds processes that hold a file by walking /proc. Each numeric entry is a process, and each
 * numeric entry of its fd folder is a descriptor whose stat gives the device and inode it leads
 * to. ProcessesWritingTo compares these with one path and reads each match's open flags.
 * OpenFilesNow::Take gathers every regular file's identity in one walk into a sorted list that
 * Holds searches.
 */
#include "platform/OpenFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool IsNumber(const char* s)
{
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// The "flags:" line of /proc/<pid>/fdinfo/<fd> (octal open flags); -1 when it cannot be read.
long OpenFlags(const std::string& pid, const char* fd)
{
    const std::string path = "/proc/" + pid + "/fdinfo/" + fd;
    int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return -1;
    char buf[512];
    ssize_t n = ::read(f, buf, sizeof buf - 1);
    ::close(f);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    const char* at = std::strstr(buf, "flags:");
    // The field is octal, so base 8 is passed to strtol; the access bits are then taken with
    // O_ACCMODE.
    return at ? std::strtol(at + 6, nullptr, 8) : -1;
}

bool WritesTo(const std::string& pid, dev_t dev, ino_t ino, bool* unseen)
{
    DirPtr fds(opendir(("/proc/" + pid + "/fd").c_str()));
    if (!fds) {
        // EACCES on the fd folder is reported through *unseen; other failures, such as a process
        // that has already ended, are skipped without a mark.
        if (errno == EACCES && unseen)
            *unseen = true;
        return false;
    }
    while (dirent* e = readdir(fds.get())) {
        if (!IsNumber(e->d_name))
            continue;
        struct stat st {};
        if (::stat(("/proc/" + pid + "/fd/" + e->d_name).c_str(), &st) != 0 || st.st_dev != dev || st.st_ino != ino)
            continue;
        const long flags = OpenFlags(pid, e->d_name);
        // The first descriptor of the file that is not read-only ends the search for this process.
        if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY)
            return true;  // unreadable flags count as writing: better left alone
    }
    return false;
}
}  // namespace

std::vector<pid_t> ProcessesWritingTo(const std::string& path, bool* unseen)
{
    std::vector<pid_t> out;
    if (unseen)
        *unseen = false;
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0)
        return out;
    DirPtr proc(opendir("/proc"));
    if (!proc)
        return out;
    while (dirent* e = readdir(proc.get())) {
        if (IsNumber(e->d_name) && WritesTo(e->d_name, target.st_dev, target.st_ino, unseen))
            out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    return out;
}

OpenFilesNow OpenFilesNow::Take()
{
    OpenFilesNow now;
    DirPtr proc(opendir("/proc"));
    if (!proc)
        return now;
    while (dirent* p = readdir(proc.get())) {
        if (!IsNumber(p->d_name))
            continue;
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DirPtr fds(opendir(fdDir.c_str()));
        if (!fds) {
            if (errno == EACCES)
                now.unseen = true;
            continue;
        }
        while (dirent* e = readdir(fds.get())) {
            struct stat st {};
            if (IsNumber(e->d_name) && ::stat((fdDir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                now.m_ids.emplace_back(st.st_dev, st.st_ino);
        }
    }
    // Sorting and removing duplicates keeps one pair per file, however many descriptors lead to
    // it, and makes the binary search in Holds valid.
    std::sort(now.m_ids.begin(), now.m_ids.end());
    now.m_ids.erase(std::unique(now.m_ids.begin(), now.m_ids.end()), now.m_ids.end());
    return now;
}

bool OpenFilesNow::Holds(dev_t dev, ino_t ino) const
{
    return std::binary_search(m_ids.begin(), m_ids.end(), std::make_pair(dev, ino));
}
