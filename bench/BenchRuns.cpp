// Engine benchmark support: measuring helpers, the host window of a measured run, the runs, the
// child processes and the ffmpeg reference.
#include "bench/BenchRuns.h"
#include "bench/BenchHost.h"

#include "settings/SettingsStore.h"
#include "devices/CameraDS.h"
#include "engine/CameraChannel.h"
#include "engine/EngineState.h"
#include "engine/MonitorEngine.h"
#include "platform/StatusBarCtrl.h"
#include "platform/WindowMessages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sched.h>
#include <csignal>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

// ---------------------------------------------------------------------------------------------
// Measuring helpers

int64_t SteadyMs()
{
    // The steady clock never jumps with clock adjustments, so differences of these values are true
    // elapsed times.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ProcessCpuSeconds()
{
    timespec ts{};
    // Counts user and system CPU of every thread in the process, so the engine's worker threads
    // are included.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    // Also returned when the file cannot be opened.
    return -1;
}

void PumpFor(int ms)
{
    // The main thread sleeps in an event loop, as the program's does, instead of polling: what is
    // measured is the program's work, not the benchmark's.
    QEventLoop loop;
    // The loop is the timer's context object, so the quit goes to this loop and no other.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // The predicate is checked once more after the timeout, so a condition that came true
        // during the last round still counts.
        if (t.elapsed() > timeoutMs)
            return pred();
        // Each round handles at most 20 ms of events, then sleeps 5 ms before checking again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// One measured run (in a child process) and what it reports to the driver.

void WriteResult(int fd, const RunResult& r)
{
    std::ostringstream o;
    // Nine significant digits, so seconds such as 15.0023456 survive the text round trip to the
    // driver.
    o.precision(9);
    o << "ok " << (r.ok ? 1 : 0) << "\n";
    // The error text and the file name each fill the rest of one line, so neither may hold a
    // newline.
    if (!r.error.empty())
        o << "error " << r.error << "\n";
    o << "window " << r.windowS << "\ncpu " << r.cpuS << "\ntotalcpu " << r.totalCpuS << "\nstart " << r.startS
      << "\nstop " << r.stopS << "\nstopms " << r.stopMs << "\nhwm " << r.hwmKb << "\nrss " << r.rssKb << "\nbase " << r.baseRssKb << "\n";
    for (const CamResult& c : r.cams_)
        o << "cam " << c.loops << " " << c.pictures << " " << c.written << " " << c.firstFrameMs << " " << c.file << "\n";
    std::string s = o.str();
    const char* p = s.data();
    size_t left = s.size();
    // A pipe write may take fewer bytes than asked, so the rest is written in further calls; an
    // error or a zero write ends the loop, keeping what was already sent.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

bool ParseResult(const std::string& text, RunResult& r)
{
    std::istringstream in(text);
    std::string line;
    bool sawOk = false;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string key;
        l >> key;
        // Lines with unknown keys are skipped; only an "ok" line makes the text a result.
        if (key == "ok") { int v = 0; l >> v; r.ok = v != 0; sawOk = true; }
        else if (key == "error") { std::getline(l, r.error); }
        else if (key == "window") l >> r.windowS;
        else if (key == "cpu") l >> r.cpuS;
        else if (key == "totalcpu") l >> r.totalCpuS;
        else if (key == "start") l >> r.startS;
        else if (key == "stop") l >> r.stopS;
        else if (key == "stopms") l >> r.stopMs;
        else if (key == "hwm") l >> r.hwmKb;
        else if (key == "rss") l >> r.rssKb;
        else if (key == "base") l >> r.baseRssKb;
        else if (key == "cam") {
            CamResult c;
            l >> c.loops >> c.pictures >> c.written >> c.firstFrameMs;
            std::getline(l, c.file);
            // Removes the single space that separated the name from the numbers.
            if (!c.file.empty() && c.file[0] == ' ')
                c.file.erase(0, 1);
            r.cams_.push_back(c);
        }
    }
    return sawOk;
}

// The engine with n demo cameras for `duration` seconds once every camera delivers.
RunResult RunEngine(int n, int fps, Mode mode, double duration, const Options& opt, const std::string& runDir)
{
    RunResult r;
    r.cams = n;
    r.fps = fps;
    r.mode = mode;
    const double cpu0 = ProcessCpuSeconds();

    std::string save = runDir + "/save/";
    fs::create_directories(save);
    // The profile is loaded first, so only the fields set below differ from it.
    theSettings.Load();
    theSettings.savepath = save;
    // No writer: a frame rate that is not positive makes every writer fail to open, while capture,
    // the time label and the preview go on as in a recording run.
    const bool noWriter = mode == Mode::NoWriter || mode == Mode::NoWriterHidden;
    // Fps 0 in both no-writer modes, so no writer opens, while capture and preview go on.
    theSettings.fps = noWriter ? 0 : fps;
    theSettings.ssdevdlg = 0;
    theSettings.rinterval = 0;  // no segment restart inside a measurement
    // detectMode -1 leaves the profile's detection settings as loaded.
    if (opt.detectMode >= 0) {
        theSettings.SetInt("detect", "motion", opt.detectMode > 0 ? 1 : 0);
        theSettings.face = opt.detectMode == 2 ? 1 : 0;
    }

    BenchHost host(opt.previewW, opt.previewH);
    host.show();
    DeviceList list;
    for (int i = 0; i < n; ++i)
        list.push_back(DeviceEntry{i, 640, 480, "Demo camera"});

    const int64_t t0 = SteadyMs();
    host.StartMonitoring(list);
    // StartMonitoring fills g_channels before it returns; any other count ends the run with an
    // error.
    if (static_cast<int>(g_channels.size()) != n) {
        r.error = "the engine made " + std::to_string(g_channels.size()) + " channels";
        return r;
    }
    std::vector<CameraChannel*> chans = g_channels;
    // Ready means each channel shows at least one loop (no writer) or one written frame, so the
    // slowest camera sets startS.
    const bool ready = PumpUntil([&] {
        for (CameraChannel* ch : chans)
            if ((noWriter ? ch->loops.load() : ch->framesWritten.load()) == 0)
                return false;
        return true;
    }, 120000);
    if (!ready) {
        r.error = "not every camera delivered within 120 s";
        host.StopAndWait(60000);
        return r;
    }
    // startS includes the StartMonitoring call itself.
    r.startS = (SteadyMs() - t0) / 1000.0;
    if (mode == Mode::Hidden || mode == Mode::NoWriterHidden) {
        // As in the notification area: the main window hides and tells the engine.
        host.hide();
        host.SetPreviewShown(false);
    }
    // Let the start settle (the launcher's thread end, first paints) before measuring.
    PumpFor(500);

    // Counters are read again after the settling pause, so the results are differences over the
    // measured window only.
    std::vector<int64_t> loops1, pictures1, written1;
    for (CameraChannel* ch : chans) {
        loops1.push_back(ch->loops.load());
        pictures1.push_back(ch->pictures.load());
        written1.push_back(ch->framesWritten.load());
    }
    // CPU and wall clock are read right around the pump, so cpuS and windowS cover the same span;
    // cores used is cpuS / windowS, e.g. 3 CPU seconds in 15 s is 0.2 of a core.
    const double cpu1 = ProcessCpuSeconds();
    const int64_t w1 = SteadyMs();
    PumpFor(static_cast<int>(duration * 1000));
    const double cpu2 = ProcessCpuSeconds();
    const int64_t w2 = SteadyMs();
    for (size_t k = 0; k < chans.size(); ++k) {
        CamResult c;
        c.loops = chans[k]->loops.load() - loops1[k];
        c.pictures = chans[k]->pictures.load() - pictures1[k];
        c.written = chans[k]->framesWritten.load() - written1[k];
        // Kept as read, not as a difference; the detection case compares it with stopMs.
        c.firstFrameMs = chans[k]->firstFrameMs.load();
        c.file = chans[k]->fileName;
        r.cams_.push_back(c);
    }
    // RSS at the end of the window, before the stop; the high-water mark is read again after the
    // stop so a peak while stopping still counts.
    r.rssKb = StatusKb("VmRSS");
    r.hwmKb = StatusKb("VmHWM");
    r.windowS = (w2 - w1) / 1000.0;
    r.cpuS = cpu2 - cpu1;

    r.stopMs = SteadyMs();
    // StopAndWait also calls RequestStop while the engine is not yet idle.
    RequestStop();
    chans.clear();  // the engine deletes the channels when the run has ended
    if (!host.StopAndWait(120000)) {
        r.error = "the run did not end within 120 s of the stop";
        return r;
    }
    r.stopS = (SteadyMs() - r.stopMs) / 1000.0;
    // From before the settings were loaded to after the stop: start, settling, window and stop
    // together.
    r.totalCpuS = ProcessCpuSeconds() - cpu0;
    r.hwmKb = std::max(r.hwmKb, StatusKb("VmHWM"));
    // Set only on this path; every early return leaves ok false with the error set.
    r.ok = true;
    return r;
}

// The demo cameras alone: each read by a thread with the worker's 25 ms pause, nothing else.
RunResult RunCaptureOnly(int n, double duration, int fps)
{
    RunResult r;
    r.cams = n;
    r.mode = Mode::CaptureOnly;
    const double cpu0 = ProcessCpuSeconds();
    std::vector<cv::VideoCapture> caps(static_cast<size_t>(n));
    // At the recording's frame rate, as the engine opens them (fps 0: the demo cameras' own rate).
    for (int i = 0; i < n; ++i)
        if (CameraSource source; !CCameraDS().GetDeviceSource(i, source) ||
                                 !OpenCameraCapture(caps[static_cast<size_t>(i)], source, cv::Size(640, 480), fps)) {
            r.error = "demo camera " + std::to_string(i) + " did not open";
            return r;
        }
    std::atomic<bool> stop{false};
    // Sized once and never resized, since atomics cannot be moved; each thread touches only its
    // own counter and capture.
    std::vector<std::atomic<int64_t>> loops(static_cast<size_t>(n));
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            cv::Mat frame;
            while (!stop.load()) {
                ++loops[static_cast<size_t>(i)];
                caps[static_cast<size_t>(i)] >> frame;
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        });
    // A fixed 1.5 s start-up pause instead of the engine's per-camera readiness wait, before the
    // baselines are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<int64_t> l1;
    for (auto& l : loops)
        l1.push_back(l.load());
    const double cpu1 = ProcessCpuSeconds();
    const int64_t w1 = SteadyMs();
    // A plain sleep: this mode has no event loop and no window.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(duration * 1000)));
    const double cpu2 = ProcessCpuSeconds();
    const int64_t w2 = SteadyMs();
    for (int i = 0; i < n; ++i) {
        CamResult c;
        c.loops = loops[static_cast<size_t>(i)].load() - l1[static_cast<size_t>(i)];
        // Each pass reads one picture, so pictures equals loops.
        c.pictures = c.loops;
        r.cams_.push_back(c);
    }
    r.rssKb = StatusKb("VmRSS");
    r.hwmKb = StatusKb("VmHWM");
    // The threads are joined before the captures are released, since each thread reads its own
    // capture until it sees stop.
    stop = true;
    for (auto& t : threads)
        t.join();
    caps.clear();
    r.windowS = (w2 - w1) / 1000.0;
    r.cpuS = cpu2 - cpu1;
    r.totalCpuS = ProcessCpuSeconds() - cpu0;
    r.ok = true;
    return r;
}
// Reads a pipe to its end (retrying interrupted reads) and closes it.
std::string ReadAllAndClose(int fd)
{
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // Interrupted reads are retried; any other error or end of file ends the loop, and end of
        // file comes only once every write end is closed, so the caller must close its own write
        // end first.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}


// ---------------------------------------------------------------------------------------------
// Child processes

BusyLoops::BusyLoops(int count)
{
    // sysconf can return -1, so at least one core is assumed.
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const long loops = count > 0 ? count : cores;
    // Stdio buffers are emptied before forking, so the child does not start with a copy of pending
    // output.
    fflush(stdout);
    fflush(stderr);
    for (long i = 0; i < loops; ++i) {
        pid_t pid = fork();
        // A failed fork stops making more loops; Count() reports how many run.
        if (pid < 0)
            break;
        if (pid == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            // The i-th loop goes to core i modulo the cores: with 8 cores and 10 loops, loops 8
            // and 9 share cores 0 and 1.
            CPU_SET(static_cast<int>(i % cores), &set);
            sched_setaffinity(0, sizeof set, &set);
            // Volatile keeps the add from being optimised away; the child spins until the
            // destructor's SIGKILL.
            volatile uint64_t spin = 0;
            for (;;)
                spin = spin + 1;
        }
        m_pids.push_back(pid);
    }
}

BusyLoops::~BusyLoops()
{
    // All loops are killed first and then reaped, so they end together and leave no zombies.
    for (int pid : m_pids)
        kill(pid, SIGKILL);
    for (int pid : m_pids)
        waitpid(pid, nullptr, 0);
}

// Runs fn in a forked child with its own HOME below runDir; returns what it reported.
RunResult InChild(const std::string& runDir, const std::string& cacheDir, int cams,
                  const std::function<RunResult()>& fn)
{
    RunResult failed;
    int fds[2];
    if (pipe(fds) != 0) {
        failed.error = "pipe failed";
        return failed;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        failed.error = "fork failed";
        return failed;
    }
    // In the child, the environment is set before QApplication exists, so Qt, the settings and the
    // camera libraries all see the run's own directories.
    if (pid == 0) {
        close(fds[0]);
        std::string home = runDir + "/home";
        fs::create_directories(home + "/.config");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_VIDEOS_DIR", (home + "/Videos").c_str(), 1);
        // One GStreamer registry cache for all runs, so no run pays for the plugin scan.
        setenv("XDG_CACHE_HOME", cacheDir.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("WARDEX_DEMO_CAMERAS", std::to_string(cams).c_str(), 1);
        std::string runtime = runDir + "/runtime";
        fs::create_directories(runtime);
        // Owner-only permissions, replacing whatever the directory had.
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // The last argument 0 keeps a log level already set in the environment.
        setenv("OPENCV_LOG_LEVEL", "ERROR", 0);
        int argc = 1;
        char name[] = "engine_bench";
        char* argv[] = {name, nullptr};
        RunResult r;
        {
            QApplication app(argc, argv);
            r = fn();
        }
        WriteResult(fds[1], r);
        close(fds[1]);
        fflush(stdout);
        fflush(stderr);
        // _exit skips the static destructors and exit handlers of the driver's forked state.
        _exit(0);
    }
    // The parent closes its write end, so reading ends when the child closes its end or dies.
    close(fds[1]);
    std::string text = ReadAllAndClose(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    if (!ParseResult(text, r)) {
        // The raw waitpid status is reported as is, not decoded.
        r.error = "the measuring process ended without a result (status " + std::to_string(status) + ")";
        r.ok = false;
    }
    return r;
}

// Runs a program (no shell) and returns its standard output; CPU time of the child in cpuS.
pid_t StartQuiet(const std::vector<std::string>& args, int outFd, int fd3, int closeInChild)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    // The parent gets the pid, or -1 when fork failed, straight back; only the child goes on.
    if (pid != 0)
        return pid;
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(outFd >= 0 ? outFd : devnull, 1);
    dup2(devnull, 2);
    if (fd3 >= 0)
        dup2(fd3, 3);
    // Used by RunProgram to close the read end of its pipe in the child.
    if (closeInChild >= 0)
        close(closeInChild);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // execvp returns only on failure; exit code 127 then stands for a program that did not start.
    _exit(127);
}

bool WaitProgram(pid_t pid, double* cpuS, int* exitCode)
{
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (cpuS)
        *cpuS = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunProgram(const std::vector<std::string>& args, std::string* out, double* cpuS, int* exitCode)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid_t pid = StartQuiet(args, out ? fds[1] : -1, -1, fds[0]);
    // The parent's copy of the write end is closed before reading, so the read ends once the
    // child's copies close.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    std::string text = ReadAllAndClose(fds[0]);
    const bool ok = WaitProgram(pid, cpuS, exitCode);
    if (out)
        *out = text;
    return ok;
}

// Frames and frame rate of the first video stream, counted by ffprobe from the packets.
void ProbeFile(CamResult& c)
{
    std::string out;
    int code = 0;
    // If ffprobe fails or exits nonzero, fileFrames stays -1 and fileFps 0, which the detection
    // case treats as no figure.
    if (!RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                     "stream=nb_read_packets,r_frame_rate,codec_name,codec_tag_string", "-of",
                     "default=noprint_wrappers=1", c.file},
                    &out, nullptr, &code))
        return;
    std::istringstream in(out);
    std::string line;
    std::string name, tag;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "nb_read_packets")
            c.fileFrames = std::strtoll(v.c_str(), nullptr, 10);
        else if (k == "r_frame_rate") {
            double a = 0, b = 1;
            // A rate such as "30000/1001" gives 29.97; b != 0 keeps "0/0" from dividing by zero.
            if (std::sscanf(v.c_str(), "%lf/%lf", &a, &b) >= 1 && b != 0)
                c.fileFps = a / b;
        } else if (k == "codec_name")
            name = v;
        else if (k == "codec_tag_string")
            tag = v;
    }
    c.codec = name + "/" + tag;
}

// ffmpeg encoding `frames` 640x480 test frames with mpeg4 into AVI at the recording's frame rate
// and key-frame interval (a key frame every 12 frames) with fps*w*h bit/s (the writer asks for
// twice that; neither reaches it on these test patterns).
FfmpegResult RunFfmpeg(int64_t frames, int fps, const std::string& outFile)
{
    FfmpegResult f;
    f.frames = frames;
    // A frame count of zero or less runs nothing and leaves ok false.
    if (frames <= 0)
        return f;
    // Example: fps 8 gives 8 x 640 x 480 = 2,457,600 bit/s.
    const int64_t bitrate = static_cast<int64_t>(fps) * 640 * 480;
    const int64_t w0 = SteadyMs();
    int code = 0;
    f.ok = RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc=size=640x480:rate=" + std::to_string(fps), "-frames:v", std::to_string(frames),
                       "-c:v", "mpeg4", "-b:v", std::to_string(bitrate), "-g", "12", "-f", "avi", outFile},
                      nullptr, &f.cpuS, &code);
    // Wall time includes starting the ffmpeg process.
    f.wallS = (SteadyMs() - w0) / 1000.0;
    return f;
}

}  // namespace bench
