// What other processes use, read from /proc: CPU time and resident memory of a whole process (all
// its threads), and the machine's load average. Any thread.
#pragma once
#include <string>
#include <sys/types.h>

namespace bench {

// User plus system CPU seconds of the process so far (every thread, reaped children not counted),
// from /proc/<pid>/stat; -1 when the process is gone or the file cannot be read.
double ProcCpuSeconds(pid_t pid);
// VmRSS of the process in kB from /proc/<pid>/status; -1 when gone or missing.
long ProcRssKb(pid_t pid);
// The three load averages of /proc/loadavg ("2.41 2.10 1.50"), empty when unreadable.
std::string LoadAverage();

}  // namespace bench
