// Engine benchmark support: the measured runs (each in a forked child), what they report, and the
// ffmpeg reference encode. Single-threaded driver; only the child runs the engine.
#pragma once
#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Record: the engine records with its window shown; Hidden: the same with the host window hidden
// once every camera has delivered; NoWriter: no file can open; NoWriterHidden: no file, and the
// window hidden as in Hidden (capture and the time label only); CaptureOnly: the cameras alone.
enum class Mode { Record, Hidden, NoWriter, NoWriterHidden, CaptureOnly };

struct CamResult {
    int64_t loops = 0;       // loop passes in the measured window
    int64_t pictures = 0;    // fresh camera pictures the worker handled in the window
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
    long baseRssKb = -1;  // before the run started, where a run notes it
    std::vector<CamResult> cams_;
};

struct Options {
    std::vector<int> cameras{1, 16, 36};
    std::vector<int> fps{8, 25};
    double duration = 15;
    // The hidden-window case and the overload case (cameras, frame rate; 0 cameras: not run).
    int hiddenCams = 16, hiddenFps = 8;
    int overloadCams = 16, overloadFps = 25;
    bool breakdown = false;
    double breakdownDuration = -1;  // default: a third of duration, at least 5 s
    int previewW = 640, previewH = 480;
    bool keep = false;
    bool listFiles = false;
    // The detection case: cameras and frame rate (0 cameras: not run), and for one measured run
    // what it detects: -1 the profile's defaults, 0 nothing, 1 motion, 2 motion and faces.
    int detectCams = 16, detectFps = 8;
    int detectMode = -1;
    // What the recording, hidden-window, overload and breakdown runs detect (detectMode for them):
    // 0 nothing (the recording path alone, the default), -1 the profile's defaults.
    int recordDetectMode = 0;
    std::string root;
};

struct FfmpegResult {
    bool ok = false;
    int64_t frames = 0;
    double cpuS = 0;
    double wallS = 0;
};

// Steady clock in milliseconds.
int64_t SteadyMs();
// CPU seconds of this process so far.
double ProcessCpuSeconds();
// A "VmXXX:  1234 kB" line of /proc/self/status in kB; -1 when missing.
long StatusKb(const char* key);
// Runs the event loop for ms.
void PumpFor(int ms);
// Runs the event loop until pred or timeoutMs; returns pred.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs);
// The engine with n demo cameras for `duration` seconds once every camera delivers.
RunResult RunEngine(int n, int fps, Mode mode, double duration, const Options& opt, const std::string& runDir);
// The demo cameras alone: each read by a thread with the worker's 25 ms pause, nothing else.
RunResult RunCaptureOnly(int n, double duration, int fps = 0);
// Busy loops in processes of their own, for as long as the object lives: the overload case's other
// work. count loops (0: one per online core), the k-th pinned to core k modulo the cores online.
class BusyLoops {
public:
    explicit BusyLoops(int count = 0);
    ~BusyLoops();
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    int Count() const { return static_cast<int>(m_pids.size()); }

private:
    std::vector<int> m_pids;
};
// Runs fn in a forked child with its own HOME below runDir; returns what it reported.
RunResult InChild(const std::string& runDir, const std::string& cacheDir, int cams,
                  const std::function<RunResult()>& fn);
// Starts args in a child with stdin and stderr on /dev/null, stdout on outFd (-1: /dev/null) and
// fd3 (if not -1) as its descriptor 3; closeInChild (if not -1) is closed in the child. The pid, or
// -1.
pid_t StartQuiet(const std::vector<std::string>& args, int outFd, int fd3, int closeInChild);
// Runs args (no shell) to its end: its standard output into out, its CPU seconds into cpuS (each
// when given). True: it exited with status 0.
bool RunProgram(const std::vector<std::string>& args, std::string* out, double* cpuS, int* exitCode);
// Waits for a started program; its user and system CPU into cpuS. True: it exited with status 0.
bool WaitProgram(pid_t pid, double* cpuS, int* exitCode);
// Frames and frame rate of the first video stream, counted by ffprobe from the packets.
void ProbeFile(CamResult& c);
// ffmpeg encoding `frames` 640x480 test frames with mpeg4 into AVI at the recording's frame rate.
FfmpegResult RunFfmpeg(int64_t frames, int fps, const std::string& outFile);
// ffmpeg encoding `frames` pictures of the first `cams` demo cameras' patterns (each camera's share
// in a row), handed to it raw: the same content the program records, without a source to draw.
FfmpegResult RunFfmpegOnDemoFrames(int64_t frames, int cams, int fps, const std::string& outFile);

}  // namespace bench
