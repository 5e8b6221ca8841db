// Soak benchmark: runs the real wardex program for a chosen time with demo cameras and short
// segments, and prints every minute (and at the end) its memory, threads, open descriptors and
// CPU, the files written, the worst playing-time deviation of the finished files against the wall
// time they cover, and the gaps at segment boundaries. Prints figures; it never fails on speed.
//
//   soak_bench [--minutes 30] [--cameras 4] [--segment 60] [--fps 8] [--every 60] [--files]
//              [--keep] [--wardex PATH]
#include "bench/SoakFiles.h"
#include "settings/SettingsStore.h"

#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace bench;

namespace {

// Run settings from the command line. wardex stays empty unless --wardex is given, and main then
// looks for the program beside this benchmark's own executable.
struct Options {
    double minutes = 30;
    int cameras = 4;
    int segment = 60;
    int fps = 8;
    double every = 60;
    bool files = false;
    bool keep = false;
    std::string wardex;
};

// Printed to stdout whenever ParseArgs rejects the command line; main then returns 2.
void Usage()
{
    std::printf(
        "usage: soak_bench [--minutes 30] [--cameras 4] [--segment 60] [--fps 8] [--every 60] [--files]\n"
        "                  [--keep] [--wardex PATH]\n"
        "  --minutes  how long the program records (fractions allowed)\n"
        "  --cameras  demo cameras (1..16)\n"
        "  --segment  segment length in seconds (WARDEX_SEGMENT_SECONDS)\n"
        "  --fps      frame-rate setting to record with\n"
        "  --every    seconds between two report lines\n"
        "  --files    list every recording at the end\n"
        "  --keep     keep the work folder with the recordings and the program's output\n"
        "  --wardex   the program (default: wardex beside this benchmark)\n");
}

// Reads the arguments in order. An option that needs a value takes the next argument through
// next(), which returns null at the end of argv. The condition then fails, no other branch
// matches, and the whole line is rejected, as it is for any unknown word. Ranges are checked only
// once every argument has been read.
bool ParseArgs(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--minutes" && (v = next())) o.minutes = std::atof(v);
        else if (a == "--cameras" && (v = next())) o.cameras = std::atoi(v);
        else if (a == "--segment" && (v = next())) o.segment = std::atoi(v);
        else if (a == "--fps" && (v = next())) o.fps = std::atoi(v);
        else if (a == "--every" && (v = next())) o.every = std::atof(v);
        else if (a == "--files") o.files = true;
        else if (a == "--keep") o.keep = true;
        else if (a == "--wardex" && (v = next())) o.wardex = v;
        else return false;
    }
    // atoi and atof turn a non-number into 0, which these bounds reject for every numeric option.
    // Example: --cameras 20, --fps 0 or --every 0.5 each make this false, and the usage is
    // printed.
    return o.minutes > 0 && o.cameras >= 1 && o.cameras <= 16 && o.segment >= 1 && o.segment <= 86400 &&
           o.fps >= 1 && o.fps <= 100 && o.every >= 1;
}

// Seconds on the monotonic clock, so the report schedule and the CPU rates do not jump when the
// wall clock is changed. Only differences between two calls mean anything.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// rfind with position 0 is a prefix test. The result is the first line that starts with prefix, or
// simply the first line when prefix is null, or an empty string when the file cannot be read or no
// line matches.
std::string FirstLine(const std::string& path, const char* prefix = nullptr)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!prefix || line.rfind(prefix, 0) == 0)
            return line;
    return {};
}

// A number field of /proc/<pid>/status ("VmRSS:   1234 kB", "Threads: 12"); -1 when missing.
long StatusField(pid_t pid, const char* key)
{
    // Example: for key "VmRSS" the matching line is "VmRSS:   1234 kB". strtol starts just past
    // the colon, skips the blanks and stops at the unit, giving 1234.
    std::string line = FirstLine("/proc/" + std::to_string(pid) + "/status", (std::string(key) + ":").c_str());
    return line.empty() ? -1 : std::strtol(line.c_str() + std::strlen(key) + 1, nullptr, 10);
}

// Counts the entries of /proc/<pid>/fd, skipping "." and "..". The result is -1 when the folder
// cannot be opened, for instance once the process is gone.
int OpenFds(pid_t pid)
{
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d)
        return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

// User plus system CPU seconds of the process (fields 14 and 15 of /proc/<pid>/stat).
double CpuSeconds(pid_t pid)
{
    // Field 2, the command name, is in parentheses and may itself contain spaces or ')'. Splitting
    // therefore starts after the last ')' in the line.
    std::string stat = FirstLine("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    // close + 2 steps over the ')' and the blank after it, landing on the state field.
    size_t p = close + 2;
    while (p < stat.size()) {
        size_t q = stat.find(' ', p);
        fields.push_back(stat.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos)
            break;
        p = q + 1;
    }
    // fields[0] is field 3 (state).
    if (fields.size() < 13)
        return -1;
    // fields[11] and fields[12] are fields 14 and 15, counted in clock ticks. Example: 2000 + 500
    // ticks at 100 ticks per second gives 25 s.
    double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Rounds to whole seconds and prints minutes:seconds without folding into hours. Example: 125.6 s
// becomes 126, printed as "  2:06", and 4000 s prints as " 66:40".
std::string Elapsed(double s)
{
    char buf[32];
    int t = static_cast<int>(s + 0.5);
    std::snprintf(buf, sizeof buf, "%3d:%02d", t / 60, t % 60);
    return buf;
}

// One reading of the process. at is seconds since t0, and -1 in any field means that reading
// failed.
struct Sample {
    double at = 0;
    long rssKb = -1, hwmKb = -1, threads = -1;
    int fds = -1;
    double cpu = -1;
};

// Each figure is read separately from /proc, so the values of one sample come from slightly
// different moments.
Sample Take(pid_t pid, double t0)
{
    Sample s;
    s.at = Now() - t0;
    s.rssKb = StatusField(pid, "VmRSS");
    s.hwmKb = StatusField(pid, "VmHWM");
    s.threads = StatusField(pid, "Threads");
    s.fds = OpenFds(pid);
    s.cpu = CpuSeconds(pid);
    return s;
}

void PrintHeader()
{
    std::printf("%7s | %7s %7s | %4s | %4s | %5s | %5s %5s %8s | %8s %8s | %5s %8s %8s %8s\n", "time", "RSS MB",
                "HWM MB", "thr", "fds", "cpu%", "files", "read", "MB", "worst %", "worst s", "bound", "gap max",
                "gap min", "c->o max");
    std::printf("%s\n", std::string(122, '-').c_str());
}

// The CPU column is the CPU seconds gained since prev divided by the seconds elapsed, as a
// percentage of one core. Example: 12 s of CPU over a 60 s interval prints 20, and several busy
// threads can push it past 100. Without prev, or with a failed reading, it prints -1.
void PrintRow(const std::string& label, const Sample* s, const Sample* prev, const SoakFigures& f)
{
    // These dashes fill the process columns at the same widths the formatted figures take; they
    // stay only for the final row, which passes no sample.
    char proc[64] = "      -       - |    - |    - |     -";
    if (s) {
        double cpu = prev && s->cpu >= 0 && prev->cpu >= 0 && s->at > prev->at
                         ? (s->cpu - prev->cpu) / (s->at - prev->at) * 100 : -1;
        std::snprintf(proc, sizeof proc, "%7.1f %7.1f | %4ld | %4d | %5.0f", s->rssKb / 1024.0, s->hwmKb / 1024.0,
                      s->threads, s->fds, cpu);
    }
    char dev[32] = "       -        -";
    if (!f.worstFile.empty())
        std::snprintf(dev, sizeof dev, "%+8.2f %+8.3f", f.worstDevPct, f.worstDevS);
    char gaps[48] = "       -        -        -";
    if (f.boundaries > 0)
        std::snprintf(gaps, sizeof gaps, "%+8.3f %+8.3f %+8.3f", f.maxGapS, f.minGapS, f.maxCloseOpenS);
    std::printf("%7s | %s | %5d %5d %8.1f | %s | %5d %s\n", label.c_str(), proc, f.files, f.finished, f.megabytes,
                dev, f.boundaries, gaps);
    std::fflush(stdout);
}

// The parent gets the child's pid back at once, or -1 when fork fails. The child changes only its
// own environment: offscreen platform, demo camera count and segment length, with the display
// variables removed. It then points stdout and stderr at the log and stdin at /dev/null before
// running the program. Exit status 127 means exec failed.
pid_t StartWardex(const Options& o, const std::string& log)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("WARDEX_DEMO_CAMERAS", std::to_string(o.cameras).c_str(), 1);
    setenv("WARDEX_SEGMENT_SECONDS", std::to_string(o.segment).c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // O_CLOEXEC closes this descriptor in the program. Only the copies dup2 makes on 1 and 2
    // survive the exec, because dup2 does not carry the flag over.
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    if (in >= 0)
        dup2(in, 0);
    execl(o.wardex.c_str(), "wardex", static_cast<char*>(nullptr));
    _exit(127);
}

// Waits up to timeoutS for the child to end; its wait status in *status.
bool WaitEnd(pid_t pid, double timeoutS, int* status)
{
    // Polls every 20 ms with WNOHANG rather than blocking, so it can give up after timeoutS. On
    // false the child is still unreaped.
    double until = Now() + timeoutS;
    while (Now() < until) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Turns a waitpid status into words. Example: a normal exit with code 3 gives "exit status 3", and
// SIGKILL gives "killed by signal 9" followed by the system's name for it.
std::string StatusText(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

// The hourly rate is added only when the span is at least ten minutes (10.0 / 60 hours). Example:
// +30 MB over 0.5 h prints +60.0 MB per hour.
void PrintTrend(const char* what, double first, double last, double hours, const char* unit, int decimals)
{
    std::printf("  %-8s first %8.*f%s, last %8.*f%s, change %+8.*f%s", what, decimals, first, unit, decimals, last,
                unit, decimals, last - first, unit);
    if (hours >= 10.0 / 60)
        std::printf(" (%+.1f%s per hour)", (last - first) / hours, unit);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        Usage();
        return 2;
    }
    if (o.wardex.empty()) {
        std::error_code ec;
        // /proc/self/exe names the running executable. If the link cannot be read, ec is set and
        // the path is empty, so the result is just "wardex", which access then checks against the
        // current folder.
        o.wardex = (fs::read_symlink("/proc/self/exe", ec).parent_path() / "wardex").string();
    }
    if (access(o.wardex.c_str(), X_OK) != 0) {
        std::printf("no program at %s (build the target wardex, or pass --wardex)\n", o.wardex.c_str());
        return 2;
    }

    // A work folder of its own: HOME, profile, runtime folder and recordings.
    std::string tmpl = (fs::temp_directory_path() / "wardex-soak-XXXXXX").string();
    // mkdtemp replaces the six X's inside tmpl's own buffer, so afterwards tmpl holds the name of
    // the folder it created.
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string root = tmpl, home = root + "/home", rec = root + "/rec/", log = root + "/wardex.log";
    fs::create_directories(home + "/.config");
    fs::create_directories(home + "/run");
    // owner_all with replace leaves the runtime folder at 0700, the mode XDG_RUNTIME_DIR expects.
    fs::permissions(home + "/run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(rec);
    // Set in this process before the fork, so the program inherits a home of its own. They are
    // also already in place when SettingsStore::ProfilePath is called below.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_VIDEOS_DIR", (home + "/Videos").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    {
        // Start on every camera without asking; update addresses on a closed local port.
        QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
        s.setValue("main/ssdevdlg", "0");
        s.setValue("main/savepath", QString::fromStdString(rec));
        s.setValue("main/fps", QString::number(o.fps));
        s.setValue("main/rinterval", "1");
        s.setValue("online/update", "http://127.0.0.1:9/url/Wardex.xml");
        s.setValue("online/update2", "http://127.0.0.1:9/url/Wardex.xml");
        s.setValue("online/help", "http://127.0.0.1:9/help/wardex.html");
        // sync writes the profile out before the program is started and reads it.
        s.sync();
    }

    utsname u{};
    uname(&u);
    std::string cpu = FirstLine("/proc/cpuinfo", "model name");
    // The cpuinfo line has the form "model name\t: <name>". Everything from two characters after
    // the colon is kept.
    if (size_t c = cpu.find(':'); c != std::string::npos)
        cpu = cpu.substr(c + 2);
    char date[64];
    time_t wall = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", localtime(&wall));
    std::printf("date: %s\nmachine: %s, %ld online CPUs, kernel %s\nload average at start: %s\n", date, cpu.c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), u.release, FirstLine("/proc/loadavg").c_str());
    std::printf("program: %s\nsoak: %.1f min, %d demo cameras (640x480, 25 frames/s), fps setting %d, segments of %d s, "
                "a line every %.0f s\nwork folder: %s\n\n", o.wardex.c_str(), o.minutes, o.cameras, o.fps, o.segment,
                o.every, root.c_str());

    SoakFolder folder(rec);
    const double t0 = Now();
    pid_t pid = StartWardex(o, log);
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    const double end = t0 + o.minutes * 60;
    std::vector<Sample> samples;
    // A start-up sample, never printed. It is the base for the first row's CPU rate.
    samples.push_back(Take(pid, t0));
    int status = 0;
    bool ended = false;
    PrintHeader();
    // Row k falls due at t0 + k * every, capped at end. Example: with --minutes 1.5 and --every
    // 60, rows come at 60 s and at 90 s, and the capped one ends the loop. Between rows the child
    // is polled every 200 ms, so an early exit is noticed.
    for (int k = 1; !ended; ++k) {
        double due = std::min(t0 + k * o.every, end);
        while (Now() < due && !ended) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                ended = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (ended)
            break;
        Sample s = Take(pid, t0);
        // Rescanned before every row, so the file figures match the process sample printed beside
        // them.
        folder.Scan(false);
        PrintRow(Elapsed(s.at), &s, &samples.back(), folder.Compute());
        samples.push_back(s);
        if (due >= end)
            break;
    }

    // stopS stays -1 unless the program ended within 120 s of SIGTERM; it then holds the seconds
    // from the signal to the end.
    double stopS = -1;
    if (ended) {
        std::printf("\nwardex ended by itself after %.0f s: %s\n", Now() - t0, StatusText(status).c_str());
    } else {
        double asked = Now();
        kill(pid, SIGTERM);
        if (WaitEnd(pid, 120, &status)) {
            stopS = Now() - asked;
        } else {
            std::printf("\nwardex did not end within 120 s of SIGTERM: killed\n");
            kill(pid, SIGKILL);
            // The blocking wait after SIGKILL reaps the child, so status holds its final wait
            // status.
            waitpid(pid, &status, 0);
        }
    }
    folder.Scan(true);
    SoakFigures f = folder.Compute();
    PrintRow("final", nullptr, nullptr, f);

    std::printf("\nend of the program: %s", StatusText(status).c_str());
    if (stopS >= 0)
        std::printf(", %.2f s after SIGTERM", stopS);
    std::printf("\nload average at end: %s\n", FirstLine("/proc/loadavg").c_str());

    // Trends from the first line (start-up done) to the last.
    if (samples.size() >= 3) {
        const Sample& a = samples[1];
        const Sample& b = samples.back();
        double hours = (b.at - a.at) / 3600;
        std::printf("\ntrend from %s to %s:\n", Elapsed(a.at).c_str(), Elapsed(b.at).c_str());
        PrintTrend("RSS", a.rssKb / 1024.0, b.rssKb / 1024.0, hours, " MB", 1);
        PrintTrend("threads", static_cast<double>(a.threads), static_cast<double>(b.threads), hours, "", 0);
        PrintTrend("fds", a.fds, b.fds, hours, "", 0);
        long minT = a.threads, maxT = a.threads;
        int minF = a.fds, maxF = a.fds;
        // Starts at 1, so the start-up reading is left out of the ranges as well.
        for (size_t i = 1; i < samples.size(); ++i) {
            minT = std::min(minT, samples[i].threads);
            maxT = std::max(maxT, samples[i].threads);
            minF = std::min(minF, samples[i].fds);
            maxF = std::max(maxF, samples[i].fds);
        }
        std::printf("  threads between %ld and %ld, descriptors between %d and %d over the lines\n", minT, maxT, minF, maxF);
    }
    std::printf("\nfiles: %d written, %d read back, %d unreadable, %.1f MB\n", f.files, f.finished, f.unreadable,
                f.megabytes);
    if (!f.worstFile.empty())
        std::printf("worst playing-time deviation: %+.2f %% (%+.3f s) in %s\n", f.worstDevPct, f.worstDevS,
                    f.worstFile.c_str());
    if (f.shortFiles > 0)
        std::printf("files covering less than %.0f s (left out of the deviation): %d, %d of them without a frame\n",
                    kMinDevWallS, f.shortFiles, f.emptyFiles);
    if (f.boundaries > 0)
        std::printf("segment boundaries: %d; gap (next start - previous start - previous playing time) %+.3f to "
                    "%+.3f s; next creation - previous last write at most %+.3f s\n",
                    f.boundaries, f.minGapS, f.maxGapS, f.maxCloseOpenS);
    if (!f.creationTimes)
        std::printf("note: the file system keeps no creation times; starts come from the names (whole seconds)\n");
    if (o.files) {
        std::printf("\n");
        folder.PrintFiles();
    }
    // The log tail is shown whenever the program did not exit normally with status 0, which
    // includes an end by signal after the SIGKILL above.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("\nlast lines of the program's output (%s):\n", log.c_str());
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        // The start index is 0 when the log has 20 lines or fewer.
        for (size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
            std::printf("  %s\n", lines[i].c_str());
    }
    if (o.keep) {
        std::printf("\nkept: %s\n", root.c_str());
    } else {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing at the very end of the run.
        fs::remove_all(root, ec);
    }
    return 0;
}
