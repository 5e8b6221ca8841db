// Which processes have a file open, from /proc. Any thread.
#pragma once
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The processes (this one included) that have path open for writing: a descriptor of theirs
// leads to the same file and was opened write-only or read-write. Processes whose descriptors
// this user may not look at are not seen; *unseen (when given) tells whether there were any.
std::vector<pid_t> ProcessesWritingTo(const std::string& path, bool* unseen = nullptr);

// Every file that some process (this one included) has open now, in any mode, by identity. The
// descriptors of processes this user may not look at are not seen (unseen tells whether there
// were any). Made in one walk of /proc, for checking many files at once.
class OpenFilesNow {
public:
    static OpenFilesNow Take();
    bool Holds(dev_t dev, ino_t ino) const;
    bool unseen = false;

private:
    std::vector<std::pair<dev_t, ino_t>> m_ids;  // sorted
};
