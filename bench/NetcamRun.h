// One case of the network-camera benchmark: the real program and N ffmpeg copies recording the
// same RTSP cameras at the same time, their CPU over the same window after a warm-up, their files
// read back, their memory. Driver thread only.
#pragma once
#include <string>
#include <vector>

namespace bench {

struct NetcamOptions {
    std::string wardex;          // the program
    std::string server;          // rtsp_test_server
    std::string root;            // the benchmark's folder (runs, recordings, logs)
    std::string size = "1920x1080", subSize = "640x360";
    int fps = 15;
    std::string codec = "h264";
    std::string ffmpegExt = "mkv";  // the ffmpeg copies' container: mkv or avi
    double warmup = 5;           // seconds from the moment both sides record to the window
    double duration = 30;        // seconds measured
    double startTimeout = 180;   // most seconds to wait for every camera's first file
    double stallAt = 10, stallFor = 3;  // the stall: seconds into the window, how long
    bool stallByServer = false;  // the server's own --stall-at/--stall-for (counted from its start)
    int busy = 2;                // busy loops of a case with them
    bool keepStreaming = true;   // one reader on each server from before the start to the end
    int perServer = 16;          // cameras per camera server (more cameras: more servers)
};

struct NetcamCase {
    int cams = 16;
    bool hidden = true;
    bool detect = false;
    bool sub = false;    // each camera also has a small stream (suburl) from a second server
    bool stall = false;  // the cameras stall once in the window
    bool busy = false;   // busy loops beside
    std::string Name() const;
};

// One camera's recordings on one side.
struct CameraFiles {
    int files = 0;
    int unreadable = 0;     // files ffprobe gave no duration for
    double playedS = 0;     // the files' durations together
    double firstS = -1;     // from the start of the processes until its first file was there
};

struct SideResult {
    int procs = 0;          // processes started
    int measured = 0;       // of them alive through the window
    double cpuS = 0;        // user+system CPU in the window, all processes together
    double lifeCpuS = 0;    // their whole lives' CPU (start and stop included)
    double lifeWallS = 0;   // from their start to their end
    long rssKb = 0;         // at the end of the window, all processes together
    int badEnds = 0;        // processes that had to be killed or ended with a failure
    std::vector<CameraFiles> cams;  // one per camera
};

struct CaseResult {
    bool ok = false;
    std::string error;
    std::string loadBefore, loadAfter;  // /proc/loadavg before the start and after the stop
    double windowS = 0;     // wall time of the measured window
    double runWallS = 0;    // from the start of the processes to the stop signals
    double serverCpuS = 0;  // the camera servers' CPU in the window (neither side's)
    int servers = 0;        // camera servers of the main streams
    SideResult wardex, ffmpeg;
};

// Runs one case below opt.root. Needs ffmpeg and ffprobe on the PATH.
CaseResult RunNetcamCase(const NetcamCase& c, const NetcamOptions& opt);
// The program's RSS in kB with no camera at all, started hidden or shown as a case is, measured
// after settleS seconds; -1 when it did not run.
long ProgramRssWithoutCameras(const NetcamOptions& opt, bool hidden, double settleS);
// ffprobe's duration of a recording (AVI or Matroska) in seconds; -1 when it gives none.
double ProbeDurationS(const std::string& file);

}  // namespace bench
