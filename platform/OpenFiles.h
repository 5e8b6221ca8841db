// Which processes have a file open, from /proc. Any thread.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

// The processes (this one included) that have path open for writing: a descriptor of theirs
// leads to the same file and was opened write-only or read-write. Processes whose descriptors
// this user may not look at are not seen; *unseen (when given) tells whether there were any.
std::vector<pid_t> ProcessesWritingTo(const std::string& path, bool* unseen = nullptr);
