// Benchmark of the monitoring engine with demo cameras: loop and recording rates, process CPU per
// written frame, memory and each recording's playing time against the real time it covers, beside
// ffmpeg encoding the same number of 640x480 frames with mpeg4 into AVI. Prints figures; it never
// fails on speed. Single-threaded driver: every measured run is a forked child of its own.
//
//   engine_bench [--cameras 1,4,9,16] [--fps 8,25] [--duration 30] [--breakdown]
//                [--breakdown-duration S] [--preview WxH] [--keep] [--files]
#include "app/SettingsStore.h"
#include "devices/CameraDS.h"
#include "engine/CameraChannel.h"
#include "engine/EngineState.h"
#include "engine/MonitorEngine.h"
#include "platform/StatusBarCtrl.h"
#include "platform/WindowMessages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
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
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Measuring helpers

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A "VmXXX:  1234 kB" line of /proc/self/status in kB; -1 when missing.
long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

void PumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The host window of the engine in a measured run: a preview area and a status bar, as the main
// window gives them.

class BenchHost : public QWidget, public CMessageTarget, public CMonitorEngine {
public:
    BenchHost(int previewW, int previewH) : CMessageTarget(this)
    {
        resize(previewW, previewH + 24);
        m_preview = new QWidget(this);
        m_preview->setGeometry(0, 0, previewW, previewH);
        m_status = new CStatusBarCtrl(this);
        m_status->setGeometry(0, previewH, previewW, 24);
        m_status->SetParts({150, -1});
        SetMainStatusBar(m_status);
    }
    ~BenchHost() override
    {
        StopAndWait(60000);
        SetMainStatusBar(nullptr);
    }
    LRESULT WindowProc(unsigned msg, WPARAM w, LPARAM l) override
    {
        if (msg == WM_CHANNEL_STOPPED)
            return OnChannelStopped(w, l);
        if (msg == WM_START_MONITORING)
            return OnStartMonitoring(w, l);
        return 0;
    }
    bool StopAndWait(int timeoutMs)
    {
        return PumpUntil([this] {
            if (m_bIdle == 0)
                RequestStop();
            return m_bIdle == 1 && !LauncherRunning();
        }, timeoutMs);
    }

protected:
    QWidget* PreviewArea() override { return m_preview; }
    CMessageTarget* EngineTarget() override { return this; }
    void EnableStartButton(bool) override {}
    void SetEngineTimer(bool) override {}
    QWidget* DialogParent() override { return this; }

private:
    QWidget* m_preview = nullptr;
    CStatusBarCtrl* m_status = nullptr;
};

// ---------------------------------------------------------------------------------------------
// One measured run (in a child process) and what it reports to the driver.

enum class Mode { Record, NoWriter, CaptureOnly };

struct CamResult {
    int64_t loops = 0;       // loop passes in the measured window
    int64_t written = 0;     // frames written in the measured window
    int64_t firstFrameMs = 0;
    std::string file;
    // Read back by the driver.
    int64_t fileFrames = -1;
    double fileFps = 0;
    std::string codec;
};

struct RunResult {
    bool ok = false;
    std::string error;
    int cams = 0, fps = 0;
    Mode mode = Mode::Record;
    double windowS = 0;   // wall time of the measured window
    double cpuS = 0;      // process CPU in the measured window
    double totalCpuS = 0; // process CPU from start to the end of the stop
    double startS = 0;    // wall time from StartMonitoring until every camera delivered
    double stopS = 0;     // wall time from the stop request until the run had ended
    int64_t stopMs = 0;   // steady clock at the stop request
    long hwmKb = -1, rssKb = -1;
    std::vector<CamResult> cams_;
};

struct Options {
    std::vector<int> cameras{1, 4, 9, 16};
    std::vector<int> fps{8, 25};
    double duration = 30;
    bool breakdown = false;
    double breakdownDuration = -1;  // default: a third of duration, at least 5 s
    int previewW = 640, previewH = 480;
    bool keep = false;
    bool listFiles = false;
    std::string root;
};

void WriteResult(int fd, const RunResult& r)
{
    std::ostringstream o;
    o.precision(9);
    o << "ok " << (r.ok ? 1 : 0) << "\n";
    if (!r.error.empty())
        o << "error " << r.error << "\n";
    o << "window " << r.windowS << "\ncpu " << r.cpuS << "\ntotalcpu " << r.totalCpuS << "\nstart " << r.startS
      << "\nstop " << r.stopS << "\nstopms " << r.stopMs << "\nhwm " << r.hwmKb << "\nrss " << r.rssKb << "\n";
    for (const CamResult& c : r.cams_)
        o << "cam " << c.loops << " " << c.written << " " << c.firstFrameMs << " " << c.file << "\n";
    std::string s = o.str();
    const char* p = s.data();
    size_t left = s.size();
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
        else if (key == "cam") {
            CamResult c;
            l >> c.loops >> c.written >> c.firstFrameMs;
            std::getline(l, c.file);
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
    theSettings.Load();
    theSettings.savepath = save;
    // No writer: a frame rate that is not positive makes every writer fail to open, while capture,
    // the time label and the preview go on as in a recording run.
    theSettings.fps = mode == Mode::NoWriter ? 0 : fps;
    theSettings.ssdevdlg = 0;
    theSettings.rinterval = 0;  // no segment restart inside a measurement

    BenchHost host(opt.previewW, opt.previewH);
    host.show();
    DeviceList list;
    for (int i = 0; i < n; ++i)
        list.push_back(DeviceEntry{i, 640, 480, "Demo camera"});

    const int64_t t0 = SteadyMs();
    host.StartMonitoring(list);
    if (static_cast<int>(g_channels.size()) != n) {
        r.error = "the engine made " + std::to_string(g_channels.size()) + " channels";
        return r;
    }
    std::vector<CameraChannel*> chans = g_channels;
    const bool ready = PumpUntil([&] {
        for (CameraChannel* ch : chans)
            if ((mode == Mode::Record ? ch->framesWritten.load() : ch->loops.load()) == 0)
                return false;
        return true;
    }, 120000);
    if (!ready) {
        r.error = "not every camera delivered within 120 s";
        host.StopAndWait(60000);
        return r;
    }
    r.startS = (SteadyMs() - t0) / 1000.0;
    // Let the start settle (the launcher's thread end, first paints) before measuring.
    PumpFor(500);

    std::vector<int64_t> loops1, written1;
    for (CameraChannel* ch : chans) {
        loops1.push_back(ch->loops.load());
        written1.push_back(ch->framesWritten.load());
    }
    const double cpu1 = ProcessCpuSeconds();
    const int64_t w1 = SteadyMs();
    PumpFor(static_cast<int>(duration * 1000));
    const double cpu2 = ProcessCpuSeconds();
    const int64_t w2 = SteadyMs();
    for (size_t k = 0; k < chans.size(); ++k) {
        CamResult c;
        c.loops = chans[k]->loops.load() - loops1[k];
        c.written = chans[k]->framesWritten.load() - written1[k];
        c.firstFrameMs = chans[k]->firstFrameMs.load();
        c.file = chans[k]->fileName;
        r.cams_.push_back(c);
    }
    r.rssKb = StatusKb("VmRSS");
    r.hwmKb = StatusKb("VmHWM");
    r.windowS = (w2 - w1) / 1000.0;
    r.cpuS = cpu2 - cpu1;

    r.stopMs = SteadyMs();
    RequestStop();
    chans.clear();  // the engine deletes the channels when the run has ended
    if (!host.StopAndWait(120000)) {
        r.error = "the run did not end within 120 s of the stop";
        return r;
    }
    r.stopS = (SteadyMs() - r.stopMs) / 1000.0;
    r.totalCpuS = ProcessCpuSeconds() - cpu0;
    r.hwmKb = std::max(r.hwmKb, StatusKb("VmHWM"));
    r.ok = true;
    return r;
}

// The demo cameras alone: each read by a thread with the worker's 25 ms pause, nothing else.
RunResult RunCaptureOnly(int n, double duration)
{
    RunResult r;
    r.cams = n;
    r.mode = Mode::CaptureOnly;
    const double cpu0 = ProcessCpuSeconds();
    std::vector<cv::VideoCapture> caps(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (!OpenCameraCapture(caps[static_cast<size_t>(i)], i)) {
            r.error = "demo camera " + std::to_string(i) + " did not open";
            return r;
        }
    std::atomic<bool> stop{false};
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
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<int64_t> l1;
    for (auto& l : loops)
        l1.push_back(l.load());
    const double cpu1 = ProcessCpuSeconds();
    const int64_t w1 = SteadyMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(duration * 1000)));
    const double cpu2 = ProcessCpuSeconds();
    const int64_t w2 = SteadyMs();
    for (int i = 0; i < n; ++i) {
        CamResult c;
        c.loops = loops[static_cast<size_t>(i)].load() - l1[static_cast<size_t>(i)];
        r.cams_.push_back(c);
    }
    r.rssKb = StatusKb("VmRSS");
    r.hwmKb = StatusKb("VmHWM");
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
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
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
        _exit(0);
    }
    close(fds[1]);
    std::string text = ReadAllAndClose(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    if (!ParseResult(text, r)) {
        r.error = "the measuring process ended without a result (status " + std::to_string(status) + ")";
        r.ok = false;
    }
    return r;
}

// Runs a program (no shell) and returns its standard output; CPU time of the child in cpuS.
bool RunProgram(const std::vector<std::string>& args, std::string* out, double* cpuS, int* exitCode)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(out ? fds[1] : devnull, 1);
        dup2(devnull, 2);
        close(fds[0]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text = ReadAllAndClose(fds[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (cpuS)
        *cpuS = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (out)
        *out = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Frames and frame rate of the first video stream, counted by ffprobe from the packets.
void ProbeFile(CamResult& c)
{
    std::string out;
    int code = 0;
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
            if (std::sscanf(v.c_str(), "%lf/%lf", &a, &b) >= 1 && b != 0)
                c.fileFps = a / b;
        } else if (k == "codec_name")
            name = v;
        else if (k == "codec_tag_string")
            tag = v;
    }
    c.codec = name + "/" + tag;
}

struct FfmpegResult {
    bool ok = false;
    int64_t frames = 0;
    double cpuS = 0;
    double wallS = 0;
};

// ffmpeg encoding `frames` 640x480 test frames with mpeg4 into AVI at the recording's frame rate,
// bit rate and key-frame interval (the ones OpenCV's writer uses: fps*w*h bit/s, a key frame every
// 12 frames).
FfmpegResult RunFfmpeg(int64_t frames, int fps, const std::string& outFile)
{
    FfmpegResult f;
    f.frames = frames;
    if (frames <= 0)
        return f;
    const int64_t bitrate = static_cast<int64_t>(fps) * 640 * 480;
    const int64_t w0 = SteadyMs();
    int code = 0;
    f.ok = RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc=size=640x480:rate=" + std::to_string(fps), "-frames:v", std::to_string(frames),
                       "-c:v", "mpeg4", "-b:v", std::to_string(bitrate), "-g", "12", "-f", "avi", outFile},
                      nullptr, &f.cpuS, &code);
    f.wallS = (SteadyMs() - w0) / 1000.0;
    return f;
}

// ---------------------------------------------------------------------------------------------
// Driver

std::vector<int> ParseList(const char* s)
{
    std::vector<int> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(std::atoi(item.c_str()));
    return out;
}

void Usage()
{
    std::printf(
        "usage: engine_bench [--cameras 1,4,9,16] [--fps 8,25] [--duration 30] [--breakdown]\n"
        "                    [--breakdown-duration S] [--preview WxH] [--keep] [--files]\n"
        "  --cameras            numbers of demo cameras to run (1..16)\n"
        "  --fps                frame-rate settings to record with\n"
        "  --duration           measured seconds of each recording run\n"
        "  --breakdown          also measure a no-writer run and a capture-only run per case\n"
        "  --breakdown-duration measured seconds of those runs (default duration/3, at least 5)\n"
        "  --preview            size of the preview area (default 640x480)\n"
        "  --keep               keep the temporary folder with the recordings\n"
        "  --files              list every recording's playing time against its wall time\n");
}

bool ParseArgs(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--cameras" && (v = next())) o.cameras = ParseList(v);
        else if (a == "--fps" && (v = next())) o.fps = ParseList(v);
        else if (a == "--duration" && (v = next())) o.duration = std::atof(v);
        else if (a == "--breakdown") o.breakdown = true;
        else if (a == "--breakdown-duration" && (v = next())) { o.breakdown = true; o.breakdownDuration = std::atof(v); }
        else if (a == "--preview" && (v = next())) {
            if (std::sscanf(v, "%dx%d", &o.previewW, &o.previewH) != 2 || o.previewW < 1 || o.previewH < 1)
                return false;
        } else if (a == "--keep") o.keep = true;
        else if (a == "--files") o.listFiles = true;
        else return false;
    }
    if (o.cameras.empty() || o.fps.empty() || !(o.duration > 0))
        return false;
    for (int c : o.cameras)
        if (c < 1 || c > CCameraDS::kMaxDemoCameras)
            return false;
    for (int f : o.fps)
        if (f < 1 || f > 100)
            return false;
    if (o.breakdownDuration < 0)
        o.breakdownDuration = std::max(5.0, o.duration / 3);
    return true;
}

std::string ReadFirstLine(const char* path, const char* prefix = nullptr)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!prefix || line.rfind(prefix, 0) == 0)
            return line;
    return {};
}

void PrintMachine()
{
    utsname u{};
    uname(&u);
    std::string cpu = ReadFirstLine("/proc/cpuinfo", "model name");
    if (size_t c = cpu.find(':'); c != std::string::npos)
        cpu = cpu.substr(c + 2);
    std::string load = ReadFirstLine("/proc/loadavg");
    char date[64];
    time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", localtime(&now));
    std::printf("date: %s\nmachine: %s, %ld online CPUs, kernel %s\nload average at start: %s\n", date,
                cpu.c_str(), sysconf(_SC_NPROCESSORS_ONLN), u.release, load.c_str());
}

struct Case {
    int cams = 0, fps = 0;
    RunResult rec, noWriter, capture;
    FfmpegResult ff;
    FfmpegResult ffOne;  // ffmpeg's fixed cost: the same command for one frame
    // ffmpeg CPU per frame without its start-up and ending (our figures are steady state too).
    double FfSteadyMs() const
    {
        if (!ff.ok || ff.frames <= 1)
            return 0;
        double fixed = ffOne.ok ? ffOne.cpuS : 0;
        double v = (ff.cpuS - fixed) / static_cast<double>(ff.frames - 1) * 1000;
        return v > 0 ? v : 0;
    }
    double FfAllMs() const { return ff.ok && ff.frames > 0 ? ff.cpuS / static_cast<double>(ff.frames) * 1000 : 0; }
};

double Sum(const std::vector<CamResult>& v, int64_t CamResult::*m)
{
    double s = 0;
    for (const CamResult& c : v)
        s += static_cast<double>(c.*m);
    return s;
}

double MinRate(const RunResult& r, int64_t CamResult::*m)
{
    double lo = 1e30;
    for (const CamResult& c : r.cams_)
        lo = std::min(lo, static_cast<double>(c.*m) / r.windowS);
    return r.cams_.empty() ? 0 : lo;
}

// Worst deviation of playing time from covered wall time, in percent (sign kept); false when a
// file could not be read back.
bool WorstDeviation(const RunResult& r, double& worst)
{
    worst = 0;
    bool all = true;
    for (const CamResult& c : r.cams_) {
        if (c.fileFrames < 0 || c.fileFps <= 0) {
            all = false;
            continue;
        }
        double play = c.fileFrames / c.fileFps;
        double wall = (r.stopMs - c.firstFrameMs) / 1000.0;
        double dev = wall > 0 ? (play - wall) / wall * 100 : 0;
        if (std::fabs(dev) > std::fabs(worst))
            worst = dev;
    }
    return all && !r.cams_.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    Options opt;
    if (!ParseArgs(argc, argv, opt)) {
        Usage();
        return 2;
    }
    std::string tmpl = (fs::temp_directory_path() / "wardex-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    opt.root = tmpl;
    const std::string cacheDir = opt.root + "/cache";
    fs::create_directories(cacheDir);

    PrintMachine();
    std::printf("cases: cameras {");
    for (size_t i = 0; i < opt.cameras.size(); ++i)
        std::printf("%s%d", i ? "," : "", opt.cameras[i]);
    std::printf("} x fps {");
    for (size_t i = 0; i < opt.fps.size(); ++i)
        std::printf("%s%d", i ? "," : "", opt.fps[i]);
    std::printf("}, %.0f s each, 640x480 demo cameras, preview %dx%d, offscreen", opt.duration, opt.previewW,
                opt.previewH);
    if (opt.breakdown)
        std::printf(", breakdown runs %.0f s", opt.breakdownDuration);
    std::printf("\nwork folder: %s\n\n", opt.root.c_str());

    // Warm-up: one short run so the GStreamer registry cache exists before anything is measured.
    {
        std::string dir = opt.root + "/warmup";
        RunResult w = InChild(dir, cacheDir, 1, [&] { return RunCaptureOnly(1, 0.5); });
        if (!w.ok)
            std::printf("warm-up failed: %s\n", w.error.c_str());
    }

    std::vector<Case> cases;
    int runNo = 0;
    for (int fps : opt.fps)
        for (int n : opt.cameras) {
            Case c;
            c.cams = n;
            c.fps = fps;
            std::string dir = opt.root + "/run" + std::to_string(++runNo);
            std::printf("[%d cameras, fps %d] recording %.0f s ...\n", n, fps, opt.duration);
            std::fflush(stdout);
            c.rec = InChild(dir + "-rec", cacheDir, n,
                            [&] { return RunEngine(n, fps, Mode::Record, opt.duration, opt, dir + "-rec"); });
            c.rec.cams = n;
            c.rec.fps = fps;
            if (!c.rec.ok) {
                std::printf("  failed: %s\n", c.rec.error.c_str());
            } else {
                int64_t frames = 0;
                for (CamResult& cam : c.rec.cams_) {
                    ProbeFile(cam);
                    if (cam.fileFrames > 0)
                        frames += cam.fileFrames;
                }
                // ffmpeg encodes as many frames as the measured window wrote, for a per-frame cost.
                int64_t windowFrames = static_cast<int64_t>(Sum(c.rec.cams_, &CamResult::written));
                std::printf("  ffmpeg mpeg4 encoding %lld frames ...\n", static_cast<long long>(windowFrames));
                std::fflush(stdout);
                c.ff = RunFfmpeg(windowFrames, fps, dir + "-ffmpeg.avi");
                c.ffOne = RunFfmpeg(1, fps, dir + "-ffmpeg.avi");
                std::error_code ec;
                fs::remove(dir + "-ffmpeg.avi", ec);
            }
            if (opt.breakdown) {
                std::printf("  no-writer run %.0f s ...\n", opt.breakdownDuration);
                std::fflush(stdout);
                c.noWriter = InChild(dir + "-nw", cacheDir, n, [&] {
                    return RunEngine(n, fps, Mode::NoWriter, opt.breakdownDuration, opt, dir + "-nw");
                });
                if (!c.noWriter.ok)
                    std::printf("  no-writer failed: %s\n", c.noWriter.error.c_str());
                // The capture-only run does not depend on the frame-rate setting: one per camera count.
                const Case* same = nullptr;
                for (const Case& p : cases)
                    if (p.cams == n && p.capture.ok)
                        same = &p;
                if (same) {
                    c.capture = same->capture;
                } else {
                    std::printf("  capture-only run %.0f s ...\n", opt.breakdownDuration);
                    std::fflush(stdout);
                    c.capture = InChild(dir + "-cap", cacheDir, n,
                                        [&] { return RunCaptureOnly(n, opt.breakdownDuration); });
                    if (!c.capture.ok)
                        std::printf("  capture-only failed: %s\n", c.capture.error.c_str());
                }
            }
            if (!opt.keep) {
                std::error_code ec;
                fs::remove_all(dir + "-rec", ec);
                fs::remove_all(dir + "-nw", ec);
                fs::remove_all(dir + "-cap", ec);
            }
            cases.push_back(std::move(c));
        }

    std::printf("\nload average at end: %s\n", ReadFirstLine("/proc/loadavg").c_str());

    // ---- main table
    std::printf("\nRecording runs (measured window; per camera figures are min/avg over the cameras)\n");
    std::printf("%4s %3s | %11s | %11s | %5s | %8s | %6s %6s | %5s | %6s %6s | %7s | %4s | %6s %6s\n", "cams", "fps",
                "loops/s/cam", "write/s/cam", "cores", "ms/frame", "ffmpeg", "ff all", "ratio", "HWM MB", "RSS MB",
                "worst %", "2%ok", "start", "stop");
    std::printf("%s\n", std::string(133, '-').c_str());
    for (const Case& c : cases) {
        const RunResult& r = c.rec;
        if (!r.ok) {
            std::printf("%4d %3d | failed: %s\n", c.cams, c.fps, r.error.c_str());
            continue;
        }
        double n = static_cast<double>(r.cams_.size());
        double loopsAvg = Sum(r.cams_, &CamResult::loops) / n / r.windowS;
        double writeAvg = Sum(r.cams_, &CamResult::written) / n / r.windowS;
        double frames = Sum(r.cams_, &CamResult::written);
        double msPerFrame = frames > 0 ? r.cpuS / frames * 1000 : 0;
        double ffMs = c.FfSteadyMs();
        double worst = 0;
        bool all = WorstDeviation(r, worst);
        char ffTxt[16] = "n/a", ffAllTxt[16] = "n/a", ratioTxt[16] = "n/a";
        if (ffMs > 0) {
            std::snprintf(ffTxt, sizeof ffTxt, "%6.2f", ffMs);
            std::snprintf(ffAllTxt, sizeof ffAllTxt, "%6.2f", c.FfAllMs());
            std::snprintf(ratioTxt, sizeof ratioTxt, "%5.2f", msPerFrame / ffMs);
        }
        std::printf("%4d %3d | %5.1f/%5.1f | %5.1f/%5.1f | %5.2f | %8.2f | %6s %6s | %5s | %6.0f %6.0f | %+7.2f | %4s | %5.1fs %5.1fs\n",
                    c.cams, c.fps, MinRate(r, &CamResult::loops), loopsAvg, MinRate(r, &CamResult::written), writeAvg,
                    r.cpuS / r.windowS, msPerFrame, ffTxt, ffAllTxt, ratioTxt, r.hwmKb / 1024.0, r.rssKb / 1024.0, worst,
                    all ? (std::fabs(worst) <= 2 ? "yes" : "NO") : "?", r.startS, r.stopS);
    }
    std::printf("\n  cores    = process CPU seconds per wall second in the window (2 = both cores busy)\n"
                "  ms/frame = process CPU per written frame (capture, label, preview and writer together)\n"
                "  ffmpeg   = ffmpeg CPU per frame, mpeg4 in AVI, same frame count, rate, bit rate, GOP 12,\n"
                "             without its fixed start/end cost (a one-frame run subtracted); ff all = with it\n"
                "  ratio    = ms/frame / ffmpeg\n"
                "  worst %%  = worst (playing time - covered wall time) / covered wall time of the files\n"
                "  start    = StartMonitoring until every camera wrote; stop = stop request until the run ended\n");

    if (opt.breakdown) {
        std::printf("\nBreakdown (CPU in cores = CPU s per wall s; per written frame = cores / frames written per s)\n");
        std::printf("%4s %3s | %17s | %17s | %17s | %27s\n", "cams", "fps", "capture only", "no writer",
                    "recording", "ms per written frame");
        std::printf("%4s %3s | %8s %8s | %8s %8s | %8s %8s | %8s %8s %9s\n", "", "", "loops/s", "cores", "loops/s",
                    "cores", "loops/s", "cores", "capture", "label+pv", "writer");
        std::printf("%s\n", std::string(110, '-').c_str());
        for (const Case& c : cases) {
            if (!c.rec.ok || !c.noWriter.ok || !c.capture.ok) {
                std::printf("%4d %3d | incomplete\n", c.cams, c.fps);
                continue;
            }
            auto perCam = [](const RunResult& r) {
                return Sum(r.cams_, &CamResult::loops) / static_cast<double>(r.cams_.size()) / r.windowS;
            };
            double capCores = c.capture.cpuS / c.capture.windowS;
            double nwCores = c.noWriter.cpuS / c.noWriter.windowS;
            double recCores = c.rec.cpuS / c.rec.windowS;
            double writtenPerS = Sum(c.rec.cams_, &CamResult::written) / c.rec.windowS;
            double capMs = capCores / writtenPerS * 1000;
            double pvMs = (nwCores - capCores) / writtenPerS * 1000;
            double wrMs = (recCores - nwCores) / writtenPerS * 1000;
            std::printf("%4d %3d | %8.1f %8.2f | %8.1f %8.2f | %8.1f %8.2f | %8.2f %8.2f %9.2f\n", c.cams, c.fps,
                        perCam(c.capture), capCores, perCam(c.noWriter), nwCores, perCam(c.rec), recCores, capMs,
                        pvMs, wrMs);
        }
        std::printf("\n  capture  = GStreamer demo source, conversion to BGR and the reads, alone\n"
                    "  label+pv = no-writer run minus capture: time label, preview drawing and painting, the loop\n"
                    "  writer   = recording run minus no-writer run: colour conversion and mpeg4 encoding in OpenCV\n"
                    "  (differences of separate runs on a shared machine: a few tenths of a ms are noise)\n");
    }

    if (opt.listFiles) {
        std::printf("\nRecordings: frames / file fps = playing time against stop - first frame\n");
        for (const Case& c : cases) {
            if (!c.rec.ok)
                continue;
            for (const CamResult& cam : c.rec.cams_) {
                double wall = (c.rec.stopMs - cam.firstFrameMs) / 1000.0;
                double play = cam.fileFps > 0 ? cam.fileFrames / cam.fileFps : 0;
                std::printf("%4d %3d  %-32s %-12s %6lld fr  %7.2f s  %7.2f s  %+6.2f %%\n", c.cams, c.fps,
                            fs::path(cam.file).filename().string().c_str(), cam.codec.c_str(),
                            static_cast<long long>(cam.fileFrames), play, wall,
                            wall > 0 ? (play - wall) / wall * 100 : 0.0);
            }
        }
    }

    // ---- goals
    std::printf("\nGoals (reported, never enforced)\n");
    bool anyRatio = false;
    for (const Case& c : cases)
        if (c.rec.ok && c.FfSteadyMs() > 0) {
            double ours = c.rec.cpuS / Sum(c.rec.cams_, &CamResult::written) * 1000;
            double theirs = c.FfSteadyMs();
            anyRatio = true;
            std::printf("  CPU per written frame %2d cameras fps %2d: %.2fx ffmpeg  %s\n", c.cams, c.fps,
                        ours / theirs, ours / theirs <= 1.5 ? "met (<= 1.5x)" : "MISSED (> 1.5x)");
        }
    if (!anyRatio)
        std::printf("  CPU per written frame: no comparison made\n");
    for (const Case& c : cases)
        if (c.cams == 16 && c.fps == 8) {
            double worst = 0;
            bool all = c.rec.ok && WorstDeviation(c.rec, worst);
            std::printf("  16 cameras at fps 8 on %ld CPUs: %s (worst deviation %+.2f %%, %.2f cores, min %.1f loops/s)\n",
                        sysconf(_SC_NPROCESSORS_ONLN),
                        all && std::fabs(worst) <= 2 ? "every recording within 2 %" : "NOT every recording within 2 %",
                        worst, c.rec.ok ? c.rec.cpuS / c.rec.windowS : 0.0,
                        c.rec.ok ? MinRate(c.rec, &CamResult::loops) : 0.0);
        }

    if (!opt.keep) {
        std::error_code ec;
        fs::remove_all(opt.root, ec);
    } else {
        std::printf("\nkept: %s\n", opt.root.c_str());
    }
    return 0;
}
