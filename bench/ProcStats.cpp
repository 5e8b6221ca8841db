// What other processes use, read from /proc.
#include "bench/ProcStats.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace bench {

double ProcCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return -1;
    // The command name (field 2) is in parentheses and may hold blanks and parentheses itself:
    // the fields after it start behind the last ')'. Field 3 is the state, 14 utime, 15 stime.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string f;
    long long utime = -1, stime = -1;
    for (int field = 3; fields >> f && field <= 15; ++field) {
        if (field == 14)
            utime = std::strtoll(f.c_str(), nullptr, 10);
        else if (field == 15)
            stime = std::strtoll(f.c_str(), nullptr, 10);
    }
    if (utime < 0 || stime < 0)
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long ProcRssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    if (!(in >> a >> b >> c))
        return std::string();
    return a + " " + b + " " + c;
}

}  // namespace bench
