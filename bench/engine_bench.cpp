// Benchmark of the monitoring engine with demo cameras: loop and recording rates, process CPU per
// written frame, memory and each recording's playing time against the real time it covers, beside
// ffmpeg encoding the same number of 640x480 frames with mpeg4 into AVI. Prints figures; it never
// fails on speed. Single-threaded driver: every measured run is a forked child of its own.
//
//   engine_bench [--cameras 1,16,36] [--fps 8,25] [--duration 15] [--hidden C,F] [--overload C,F]
//                [--detection C,F] [--breakdown] [--breakdown-duration S] [--preview WxH] [--keep] [--files]
#include "bench/BenchRuns.h"
#include "bench/DetectionBench.h"
#include "devices/CameraDS.h"
#include "platform/MemoryUse.h"

#include <QApplication>
#include <opencv2/core/utils/logger.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/utsname.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace bench;

namespace {

// ---------------------------------------------------------------------------------------------
// Driver

std::vector<int> ParseList(const char* s)
{
    // Splits on commas and skips empty items, so "1,,16" gives {1, 16}. atoi turns text that is
    // not a number into 0, and ParseArgs then rejects 0 for cameras and fps.
    std::vector<int> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(std::atoi(item.c_str()));
    return out;
}

// Printed whenever ParseArgs fails, after which main exits with status 2.
void Usage()
{
    std::printf(
        "usage: engine_bench [--cameras 1,16,36] [--fps 8,25] [--duration 15] [--hidden C,F] [--overload C,F]\n"
        "                    [--detection C,F] [--breakdown] [--breakdown-duration S] [--preview WxH] [--keep] [--files]\n"
        "  --cameras            numbers of demo cameras to run (1..36)\n"
        "  --fps                frame-rate settings to record with\n"
        "  --duration           measured seconds of each recording run\n"
        "  --hidden C,F         hidden-window case: C cameras at fps F (default 16,8; 0,0: none)\n"
        "  --overload C,F       overload case, one busy loop per core (default 16,25; 0,0: none)\n"
        "  --detection C,F      detection case: C cameras at fps F with detection off, motion, motion and\n"
        "                       faces, and the CPU of one analysed picture (default 16,8; 0,0: none)\n"
        "  --record-detection   default|off: what the recording, hidden, overload and breakdown runs\n"
        "                       detect: off (the recording path alone; the default) or the profile's\n"
        "                       defaults (motion and faces)\n"
        "  --breakdown          also measure a no-writer run (shown and hidden) and a capture-only run per case\n"
        "  --breakdown-duration measured seconds of those runs (default duration/3, at least 5)\n"
        "  --preview            size of the preview area (default 640x480)\n"
        "  --keep               keep the temporary folder with the recordings\n"
        "  --files              list every recording's playing time against its wall time\n");
}

bool ParseArgs(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // next() moves i forward only when a value follows. A flag given last without its value
        // makes its own test false, so it falls through to the final else and fails.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--cameras" && (v = next())) o.cameras = ParseList(v);
        else if (a == "--fps" && (v = next())) o.fps = ParseList(v);
        else if (a == "--duration" && (v = next())) o.duration = std::atof(v);
        else if (a == "--hidden" && (v = next())) {
            if (std::sscanf(v, "%d,%d", &o.hiddenCams, &o.hiddenFps) != 2)
                return false;
        } else if (a == "--overload" && (v = next())) {
            if (std::sscanf(v, "%d,%d", &o.overloadCams, &o.overloadFps) != 2)
                return false;
        } else if (a == "--detection" && (v = next())) {
            if (std::sscanf(v, "%d,%d", &o.detectCams, &o.detectFps) != 2)
                return false;
        } else if (a == "--record-detection" && (v = next())) {
            // recordDetectMode 0 means detection off and -1 means the profile's defaults. main
            // copies it into detectMode.
            if (std::string(v) == "off") o.recordDetectMode = 0;
            else if (std::string(v) == "default") o.recordDetectMode = -1;
            else return false;
        } else if (a == "--breakdown") o.breakdown = true;
        else if (a == "--breakdown-duration" && (v = next())) { o.breakdown = true; o.breakdownDuration = std::atof(v); }
        else if (a == "--preview" && (v = next())) {
            if (std::sscanf(v, "%dx%d", &o.previewW, &o.previewH) != 2 || o.previewW < 1 || o.previewH < 1)
                return false;
        } else if (a == "--keep") o.keep = true;
        else if (a == "--files") o.listFiles = true;
        else return false;
    }
    // The test !(duration > 0) also rejects a NaN duration, which duration <= 0 would let through.
    if (o.cameras.empty() || o.fps.empty() || !(o.duration > 0))
        return false;
    // Camera counts are checked against CCameraDS::kMaxDemoCameras, and frame rates must lie in
    // 1..100. A hidden or overload count of 0 switches that case off, so its rate is checked only
    // when the count is positive.
    for (int c : o.cameras)
        if (c < 1 || c > CCameraDS::kMaxDemoCameras)
            return false;
    for (int f : o.fps)
        if (f < 1 || f > 100)
            return false;
    for (int c : {o.hiddenCams, o.overloadCams})
        if (c < 0 || c > CCameraDS::kMaxDemoCameras)
            return false;
    if ((o.hiddenCams > 0 && (o.hiddenFps < 1 || o.hiddenFps > 100)) ||
        (o.overloadCams > 0 && (o.overloadFps < 1 || o.overloadFps > 100)))
        return false;
    // A negative value means no duration was given, so it is derived as a third of the run, at
    // least 5 s. For example, duration 15 gives 5 and duration 30 gives 10.
    if (o.breakdownDuration < 0)
        o.breakdownDuration = std::max(5.0, o.duration / 3);
    return true;
}

// Returns the first line, or the first line starting with prefix; rfind at position 0 is a prefix
// test. Returns an empty string when the file cannot be read or nothing matches.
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
    // A cpuinfo line reads "model name<tab>: text", so the name starts two characters after the
    // colon.
    if (size_t c = cpu.find(':'); c != std::string::npos)
        cpu = cpu.substr(c + 2);
    std::string load = ReadFirstLine("/proc/loadavg");
    char date[64];
    time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", localtime(&now));
    std::printf("date: %s\nmachine: %s, %ld online CPUs, kernel %s\nload average at start: %s\n", date,
                cpu.c_str(), sysconf(_SC_NPROCESSORS_ONLN), u.release, load.c_str());
}

// One cameras-by-fps combination. It holds the recording run, the optional breakdown runs, and
// four ffmpeg references: synthetic and the demo cameras' own pictures, each at full frame count
// and for one frame.
struct Case {
    int cams = 0, fps = 0;
    RunResult rec, noWriter, noPreview, capture;
    FfmpegResult ff;
    FfmpegResult ffOne;  // ffmpeg's fixed cost: the same command for one frame
    // ffmpeg CPU per frame without its start-up and ending (our figures are steady state too).
    double FfSteadyMs() const
    {
        // The one-frame run's CPU stands for ffmpeg's start-up and ending. For example, 3.2 s for
        // 1001 frames minus 0.2 s for one frame gives 3.0 s over 1000 frames, which is 3.00 ms. A
        // result of 0 or below becomes 0, which the tables show as n/a.
        if (!ff.ok || ff.frames <= 1)
            return 0;
        double fixed = ffOne.ok ? ffOne.cpuS : 0;
        double v = (ff.cpuS - fixed) / static_cast<double>(ff.frames - 1) * 1000;
        return v > 0 ? v : 0;
    }
    double FfAllMs() const { return ff.ok && ff.frames > 0 ? ff.cpuS / static_cast<double>(ff.frames) * 1000 : 0; }
    FfmpegResult same, sameOne;  // ffmpeg on the demo cameras' own pictures, and its fixed cost
    double SameSteadyMs() const
    {
        if (!same.ok || same.frames <= 1)
            return 0;
        // Same steady-state formula as FfSteadyMs, applied to the runs fed with the demo cameras'
        // pictures.
        double v = (same.cpuS - (sameOne.ok ? sameOne.cpuS : 0)) / static_cast<double>(same.frames - 1) * 1000;
        return v > 0 ? v : 0;
    }
};

// Sums one counter, chosen by pointer to member, over all cameras of a run.
double Sum(const std::vector<CamResult>& v, int64_t CamResult::*m)
{
    double s = 0;
    for (const CamResult& c : v)
        s += static_cast<double>(c.*m);
    return s;
}

// The lowest per-camera rate of that counter over the measured window. The 1e30 start value is
// replaced by 0 when the run has no cameras.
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
        // Each camera's covered wall time runs from its first frame to the run's stop request.
        double wall = (r.stopMs - c.firstFrameMs) / 1000.0;
        double dev = wall > 0 ? (play - wall) / wall * 100 : 0;
        if (std::fabs(dev) > std::fabs(worst))
            worst = dev;
    }
    // Returns false also when the run has no cameras at all.
    return all && !r.cams_.empty();
}


// Mean per-camera rate. For example, 16 cameras writing 1920 frames in all over a 15 s window give
// 8 per second.
double AvgRate(const RunResult& r, int64_t CamResult::*m)
{
    return r.cams_.empty() ? 0 : Sum(r.cams_, m) / static_cast<double>(r.cams_.size()) / r.windowS;
}

// Process CPU per frame written by all cameras together. For example, 12 CPU seconds for 2400
// frames give 5 ms. It is 0 when nothing was written.
double MsPerWrittenFrame(const RunResult& r)
{
    double frames = Sum(r.cams_, &CamResult::written);
    return frames > 0 ? r.cpuS / frames * 1000 : 0;
}

// Reads back every file of a run (frame count and rate from ffprobe).
void ProbeAll(RunResult& r)
{
    for (CamResult& cam : r.cams_)
        ProbeFile(cam);
}

// Removes the recording, no-writer and capture-only folders of one case unless --keep is set. main
// also removes the whole work folder at the end.
void RemoveRun(const Options& opt, const std::string& dir)
{
    if (opt.keep)
        return;
    std::error_code ec;
    for (const char* suffix : {"-rec", "-nw", "-cap"})
        fs::remove_all(dir + suffix, ec);
}

// Only cases whose recording run succeeded are found, and the first match wins.
const Case* FindCase(const std::vector<Case>& cases, int cams, int fps)
{
    for (const Case& c : cases)
        if (c.cams == cams && c.fps == fps && c.rec.ok)
            return &c;
    return nullptr;
}

// Playing time is 0 when ffprobe gave no rate. The deviation is 0 when the covered wall time is
// not positive.
void PrintFiles(const char* title, const RunResult& r)
{
    for (const CamResult& cam : r.cams_) {
        double wall = (r.stopMs - cam.firstFrameMs) / 1000.0;
        double play = cam.fileFps > 0 ? cam.fileFrames / cam.fileFps : 0;
        std::printf("%-9s %4d %3d  %-32s %-12s %6lld fr  %7.2f s  %7.2f s  %+6.2f %%\n", title, r.cams, r.fps,
                    fs::path(cam.file).filename().string().c_str(), cam.codec.c_str(),
                    static_cast<long long>(cam.fileFrames), play, wall, wall > 0 ? (play - wall) / wall * 100 : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Keeps OpenCV's own messages to errors, so the printed tables stay readable.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    GiveLargeBuffersBack();  // as the program does
    Options opt;
    if (!ParseArgs(argc, argv, opt)) {
        Usage();
        return 2;
    }
    opt.detectMode = opt.recordDetectMode;  // the detection case sets its own
    // mkdtemp replaces the XXXXXX in place, which is why the string's own writable buffer is
    // passed.
    std::string tmpl = (fs::temp_directory_path() / "wardex-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    opt.root = tmpl;
    // The GStreamer cache folder is shared by every run, so the warm-up's registry cache is
    // reused.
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
    if (opt.hiddenCams > 0)
        std::printf("; hidden window %d x fps %d", opt.hiddenCams, opt.hiddenFps);
    if (opt.overloadCams > 0)
        std::printf("; overload %d x fps %d", opt.overloadCams, opt.overloadFps);
    if (opt.breakdown)
        std::printf(", breakdown runs %.0f s", opt.breakdownDuration);
    std::printf("; detection in these runs: %s", opt.recordDetectMode == 0 ? "off" : "the profile's defaults");
    std::printf("\nwork folder: %s\n\n", opt.root.c_str());

    // Warm-up: one short run so the GStreamer registry cache exists before anything is measured.
    {
        std::string dir = opt.root + "/warmup";
        // Runs one capture-only camera for half a second in a child. A failure is only reported,
        // and the cases still run.
        RunResult w = InChild(dir, cacheDir, 1, [&] { return RunCaptureOnly(1, 0.5); });
        if (!w.ok)
            std::printf("warm-up failed: %s\n", w.error.c_str());
    }

    std::vector<Case> cases;
    int runNo = 0;
    // Frame rates form the outer loop and camera counts the inner one, which sets the order of
    // cases and of their table rows. runNo gives each case its own folder prefix.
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
                ProbeAll(c.rec);
                // ffmpeg encodes as many frames as the measured window wrote, for a per-frame cost.
                int64_t windowFrames = static_cast<int64_t>(Sum(c.rec.cams_, &CamResult::written));
                std::printf("  ffmpeg mpeg4 encoding %lld frames ...\n", static_cast<long long>(windowFrames));
                std::fflush(stdout);
                c.ff = RunFfmpeg(windowFrames, fps, dir + "-ffmpeg.avi");
                // The one-frame runs measure ffmpeg's fixed cost. They write the same output file,
                // which ffmpeg overwrites because of -y, and it is removed afterwards.
                c.ffOne = RunFfmpeg(1, fps, dir + "-ffmpeg.avi");
                std::printf("  ffmpeg mpeg4 encoding %lld of the demo cameras' own pictures ...\n",
                            static_cast<long long>(windowFrames));
                std::fflush(stdout);
                c.same = RunFfmpegOnDemoFrames(windowFrames, n, fps, dir + "-ffmpeg.avi");
                // One frame from one camera is enough to measure the fixed cost of the raw-pipe
                // reference.
                c.sameOne = RunFfmpegOnDemoFrames(1, 1, fps, dir + "-ffmpeg.avi");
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
                std::printf("  no-writer run, window hidden, %.0f s ...\n", opt.breakdownDuration);
                std::fflush(stdout);
                c.noPreview = InChild(dir + "-np", cacheDir, n, [&] {
                    return RunEngine(n, fps, Mode::NoWriterHidden, opt.breakdownDuration, opt, dir + "-np");
                });
                if (!c.noPreview.ok)
                    std::printf("  no-writer hidden failed: %s\n", c.noPreview.error.c_str());
                // The capture-only run opens the cameras at the recording's rate: one per case.
                const Case* same = nullptr;
                // A match exists only when a list repeats a value, such as --fps 8,8. The last
                // matching earlier capture run is then copied instead of being run again.
                for (const Case& p : cases)
                    if (p.cams == n && p.fps == fps && p.capture.ok)
                        same = &p;
                if (same) {
                    c.capture = same->capture;
                } else {
                    std::printf("  capture-only run %.0f s ...\n", opt.breakdownDuration);
                    std::fflush(stdout);
                    c.capture = InChild(dir + "-cap", cacheDir, n,
                                        [&] { return RunCaptureOnly(n, opt.breakdownDuration, fps); });
                    if (!c.capture.ok)
                        std::printf("  capture-only failed: %s\n", c.capture.error.c_str());
                }
            }
            RemoveRun(opt, dir);
            // The case is moved into the list after its folders are removed. FindCase and the
            // tables read only these stored results.
            cases.push_back(std::move(c));
        }

    // The hidden-window case: the same engine run with the host window hidden.
    RunResult hidden;
    if (opt.hiddenCams > 0) {
        std::string dir = opt.root + "/hidden";
        std::printf("[%d cameras, fps %d] hidden window, recording %.0f s ...\n", opt.hiddenCams, opt.hiddenFps,
                    opt.duration);
        std::fflush(stdout);
        // Same engine run as a recording case, but in Mode::Hidden. Its cameras and fps are stored
        // afterwards, because FindCase and the table line read them.
        hidden = InChild(dir + "-rec", cacheDir, opt.hiddenCams, [&] {
            return RunEngine(opt.hiddenCams, opt.hiddenFps, Mode::Hidden, opt.duration, opt, dir + "-rec");
        });
        hidden.cams = opt.hiddenCams;
        hidden.fps = opt.hiddenFps;
        if (hidden.ok)
            ProbeAll(hidden);
        else
            std::printf("  failed: %s\n", hidden.error.c_str());
        RemoveRun(opt, dir);
    }
    // The overload case: one busy loop per core, started before the run and ended after its stop.
    RunResult overload;
    int busyLoops = 0;
    if (opt.overloadCams > 0) {
        std::string dir = opt.root + "/overload";
        std::printf("[%d cameras, fps %d] overload, recording %.0f s ...\n", opt.overloadCams, opt.overloadFps,
                    opt.duration);
        std::fflush(stdout);
        {
            // busy exists only inside this block, around the overload run. Its Count is kept in
            // busyLoops for the tables and goals after the block ends.
            BusyLoops busy;
            busyLoops = busy.Count();
            overload = InChild(dir + "-rec", cacheDir, opt.overloadCams, [&] {
                return RunEngine(opt.overloadCams, opt.overloadFps, Mode::Record, opt.duration, opt, dir + "-rec");
            });
        }
        overload.cams = opt.overloadCams;
        overload.fps = opt.overloadFps;
        if (overload.ok)
            ProbeAll(overload);
        else
            std::printf("  failed: %s\n", overload.error.c_str());
        RemoveRun(opt, dir);
    }

    // The detection case: its runs and its table.
    if (opt.detectCams > 0)
        RunDetectionCase(opt, cacheDir);

    // Read again at the end, so it can be compared with the load printed at start.
    std::printf("\nload average at end: %s\n", ReadFirstLine("/proc/loadavg").c_str());

    // ---- main table
    std::printf("\nRecording runs (measured window; per camera figures are min/avg over the cameras)\n");
    std::printf("%4s %3s | %11s | %11s | %11s | %5s | %8s | %6s %6s | %5s | %6s %5s | %6s %6s | %7s | %7s | %6s %6s\n",
                "cams", "fps", "loops/s/cam", "pict/s/cam", "write/s/cam", "cores", "ms/frame", "ffmpeg", "ff all",
                "ratio", "same", "ratio", "RSS MB", "MB/cam", "+MB/cam", "worst %", "start", "stop");
    // The dash line is sized to the header above. The table widths are fixed, so a longer header
    // needs a longer line.
    std::printf("%s\n", std::string(161, '-').c_str());
    for (const Case& c : cases) {
        const RunResult& r = c.rec;
        if (!r.ok) {
            std::printf("%4d %3d | failed: %s\n", c.cams, c.fps, r.error.c_str());
            continue;
        }
        double msPerFrame = MsPerWrittenFrame(r);
        double ffMs = c.FfSteadyMs();
        double worst = 0;
        bool all = WorstDeviation(r, worst);
        char ffTxt[16] = "n/a", ffAllTxt[16] = "n/a", ratioTxt[16] = "n/a", marginal[16] = "-";
        char sameTxt[16] = "n/a", sameRatioTxt[16] = "n/a";
        // The demo-picture reference columns stay n/a when that run failed or its steady cost came
        // out as 0.
        if (const double sameMs = c.SameSteadyMs(); sameMs > 0) {
            std::snprintf(sameTxt, sizeof sameTxt, "%6.2f", sameMs);
            std::snprintf(sameRatioTxt, sizeof sameRatioTxt, "%5.2f", msPerFrame / sameMs);
        }
        if (ffMs > 0) {
            std::snprintf(ffTxt, sizeof ffTxt, "%6.2f", ffMs);
            std::snprintf(ffAllTxt, sizeof ffAllTxt, "%6.2f", c.FfAllMs());
            std::snprintf(ratioTxt, sizeof ratioTxt, "%5.2f", msPerFrame / ffMs);
        }
        // What each camera beyond the first adds, against the one-camera run of the same rate.
        if (const Case* one = FindCase(cases, 1, c.fps); one && c.cams > 1)
            std::snprintf(marginal, sizeof marginal, "%7.1f",
                          (r.rssKb - one->rec.rssKb) / 1024.0 / static_cast<double>(c.cams - 1));
        // Each rate pair is minimum/average per camera, and cores is CPU seconds per window
        // second. The marginal column is the extra memory per added camera: for example, 200 MB at
        // 16 cameras against 50 MB at one camera gives 150 / 15 = 10 MB. A "?" after the worst
        // deviation marks a run with a file that was not read back.
        std::printf("%4d %3d | %5.1f/%5.1f | %5.1f/%5.1f | %5.1f/%5.1f | %5.2f | %8.2f | %6s %6s | %5s | %6s %5s | %6.0f %6.1f | "
                    "%7s | %+6.2f%s | %5.1fs %5.1fs\n",
                    c.cams, c.fps, MinRate(r, &CamResult::loops), AvgRate(r, &CamResult::loops),
                    MinRate(r, &CamResult::pictures), AvgRate(r, &CamResult::pictures),
                    MinRate(r, &CamResult::written), AvgRate(r, &CamResult::written), r.cpuS / r.windowS, msPerFrame,
                    ffTxt, ffAllTxt, ratioTxt, sameTxt, sameRatioTxt, r.rssKb / 1024.0, r.rssKb / 1024.0 / c.cams, marginal, worst,
                    all ? " " : "?", r.startS, r.stopS);
    }
    // The legend under the table explains the column names.
    std::printf("\n  loops    = passes of the capture worker's loop; pict = fresh camera pictures it labelled and handed on\n"
                "  cores    = process CPU seconds per wall second in the window (2 = both cores busy)\n"
                "  ms/frame = process CPU per written frame (capture, label, preview and writer together)\n"
                "  ffmpeg   = ffmpeg CPU per frame, mpeg4 in AVI, same frame count, rate, bit rate, GOP 12,\n"
                "             without its fixed start/end cost (a one-frame run subtracted); ff all = with it\n"
                "  ratio    = ms/frame / ffmpeg\n"
                "  same     = ffmpeg CPU per frame encoding the demo cameras' own pictures, handed to it raw (the\n"
                "             content the program records, nothing to draw), same settings, fixed cost subtracted;\n"
                "             ratio = ms/frame / same\n"
                "  MB/cam   = VmRSS / cameras; +MB/cam = (VmRSS - VmRSS of the 1-camera run) / (cameras - 1)\n"
                "  worst %%  = worst (playing time - covered wall time) / covered wall time of the files (? = a file unread)\n"
                "  start    = StartMonitoring until every camera wrote; stop = stop request until the run ended\n");

    // ---- hidden window and overload
    if (hidden.ok || overload.ok) {
        std::printf("\nHidden window and overload\n");
        std::printf("%-9s %4s %3s | %11s | %11s | %11s | %5s | %8s | %7s | %s\n", "case", "cams", "fps", "loops/s/cam",
                    "pict/s/cam", "write/s/cam", "cores", "ms/frame", "worst %", "against");
        std::printf("%s\n", std::string(120, '-').c_str());
        // Prints one run with the same columns as the main table plus a free comparison text.
        auto line = [&](const char* name, const RunResult& r, const std::string& against) {
            double worst = 0;
            bool all = WorstDeviation(r, worst);
            std::printf("%-9s %4d %3d | %5.1f/%5.1f | %5.1f/%5.1f | %5.1f/%5.1f | %5.2f | %8.2f | %+6.2f%s | %s\n",
                        name, r.cams, r.fps, MinRate(r, &CamResult::loops), AvgRate(r, &CamResult::loops),
                        MinRate(r, &CamResult::pictures), AvgRate(r, &CamResult::pictures),
                        MinRate(r, &CamResult::written), AvgRate(r, &CamResult::written), r.cpuS / r.windowS,
                        MsPerWrittenFrame(r), worst, all ? " " : "?", against.c_str());
        };
        if (hidden.ok) {
            std::string against = "no shown run of the same case";
            if (const Case* shown = FindCase(cases, hidden.cams, hidden.fps)) {
                char buf[128];
                // Compares with the shown recording of the same cameras and fps. For example, 5.00
                // against 3.50 ms per frame is 30 % less.
                double a = MsPerWrittenFrame(shown->rec), b = MsPerWrittenFrame(hidden);
                std::snprintf(buf, sizeof buf, "shown %.2f ms/frame: %.0f %% less", a, a > 0 ? (a - b) / a * 100 : 0.0);
                against = buf;
            }
            line("hidden", hidden, against);
        }
        if (overload.ok) {
            char buf[128];
            // Slowest loop rate over the average, where 1.0 means the busy loops slowed no camera
            // more than the others.
            double lo = MinRate(overload, &CamResult::loops), avg = AvgRate(overload, &CamResult::loops);
            std::snprintf(buf, sizeof buf, "%d busy loops; slowest loop rate %.2f of the average", busyLoops,
                          avg > 0 ? lo / avg : 0.0);
            line("overload", overload, buf);
        }
    }

    if (opt.breakdown) {
        std::printf("\nBreakdown (CPU in cores = CPU s per wall s; per written frame = cores / frames written per s)\n");
        std::printf("%4s %3s | %17s | %17s | %17s | %17s | %36s\n", "cams", "fps", "capture only", "no wr, hidden",
                    "no writer", "recording", "ms per written frame");
        std::printf("%4s %3s | %8s %8s | %8s %8s | %8s %8s | %8s %8s | %8s %8s %8s %8s\n", "", "", "pict/s", "cores",
                    "pict/s", "cores", "pict/s", "cores", "pict/s", "cores", "capture", "label", "preview",
                    "writer");
        std::printf("%s\n", std::string(138, '-').c_str());
        for (const Case& c : cases) {
            // A case is split into parts only when all four of its runs succeeded.
            if (!c.rec.ok || !c.noWriter.ok || !c.noPreview.ok || !c.capture.ok) {
                std::printf("%4d %3d | incomplete\n", c.cams, c.fps);
                continue;
            }
            // Per camera picture: the no-writer runs capture at the demo cameras' own rate (no
            // frame rate, no writer), the recording at its own; each part is taken at the
            // recording run's picture rate.
            const auto perPicture = [](const RunResult& r, bool loops) {
                // The capture-only run counts reads in its loops counter, and the other runs count
                // pictures handed on. The result is CPU seconds per picture.
                const double pictures = Sum(r.cams_, loops ? &CamResult::loops : &CamResult::pictures) / r.windowS;
                return pictures > 0 ? r.cpuS / r.windowS / pictures : 0.0;
            };
            const double capPic = perPicture(c.capture, true);
            const double npPic = perPicture(c.noPreview, false);
            const double nwPic = perPicture(c.noWriter, false);
            const double recCores = c.rec.cpuS / c.rec.windowS;
            const double recPicturesPerS = Sum(c.rec.cams_, &CamResult::pictures) / c.rec.windowS;
            const double writtenPerS = Sum(c.rec.cams_, &CamResult::written) / c.rec.windowS;
            // Pictures per written frame, in milliseconds, turn each per-picture cost into a
            // per-written-frame cost. For example, 400 pictures/s against 128 written/s is 3.125
            // pictures per frame, so 0.0005 CPU s per picture gives 1.56 ms.
            const double toMs = recPicturesPerS / writtenPerS * 1000;
            const double capMs = capPic * toMs;
            // Each part is the difference between neighbouring runs. Label is hidden no-writer
            // minus capture, and preview is shown no-writer minus hidden.
            const double labelMs = (npPic - capPic) * toMs;
            const double pvMs = (nwPic - npPic) * toMs;
            // The writer is what remains: the recording's whole CPU per written frame minus the
            // shown no-writer run's cost at the same picture rate.
            const double wrMs = recCores / writtenPerS * 1000 - nwPic * toMs;
            std::printf("%4d %3d | %8.1f %8.2f | %8.1f %8.2f | %8.1f %8.2f | %8.1f %8.2f | %8.2f %8.2f %8.2f %8.2f\n",
                        c.cams, c.fps, AvgRate(c.capture, &CamResult::loops), c.capture.cpuS / c.capture.windowS,
                        AvgRate(c.noPreview, &CamResult::pictures), c.noPreview.cpuS / c.noPreview.windowS,
                        AvgRate(c.noWriter, &CamResult::pictures), c.noWriter.cpuS / c.noWriter.windowS,
                        AvgRate(c.rec, &CamResult::pictures), recCores, capMs, labelMs, pvMs, wrMs);
        }
        std::printf("\n  capture  = GStreamer demo source, conversion to BGR and the reads, alone\n"
                    "  label    = no-writer run with the window hidden minus capture: the workers' loop and the time label\n"
                    "  preview  = no-writer run shown minus hidden: preview drawing and painting\n"
                    "  writer   = recording run minus the rest: pacing, colour conversion and mpeg4 encoding\n"
                    "  pict/s   = camera pictures per second and camera (capture only: reads); each part is its CPU per\n"
                    "             picture times the recording run's pictures per written frame\n"
                    "  (differences of separate runs on a shared machine: a few tenths of a ms are noise)\n");
    }

    // Lists the files of each successful recording, hidden and overload run, with their playing
    // time against their covered wall time.
    if (opt.listFiles) {
        std::printf("\nRecordings: frames / file fps = playing time against stop - first frame\n");
        for (const Case& c : cases)
            if (c.rec.ok)
                PrintFiles("record", c.rec);
        if (hidden.ok)
            PrintFiles("hidden", hidden);
        if (overload.ok)
            PrintFiles("overload", overload);
    }

    // ---- goals
    std::printf("\nGoals (reported, never enforced)\n");
    for (const Case& c : cases)
        if (c.rec.ok && c.FfSteadyMs() > 0) {
            // A ratio of at most 1.0 means the engine used no more CPU per written frame than
            // ffmpeg's steady-state encoding.
            double ratio = MsPerWrittenFrame(c.rec) / c.FfSteadyMs();
            std::printf("  CPU per written frame %2d cameras fps %2d: %.2fx ffmpeg  %s", c.cams, c.fps, ratio,
                        ratio <= 1.0 ? "met (<= 1.0x)" : "MISSED (> 1.0x)");
            if (c.SameSteadyMs() > 0)
                std::printf("; %.2fx ffmpeg on the same pictures", MsPerWrittenFrame(c.rec) / c.SameSteadyMs());
            std::printf("\n");
        }
    // This check appears only when the camera and fps lists include 36 cameras at fps 8. It needs
    // every file within 1 % and under one core.
    if (const Case* c = FindCase(cases, 36, 8)) {
        double worst = 0;
        bool all = WorstDeviation(c->rec, worst);
        double cores = c->rec.cpuS / c->rec.windowS;
        std::printf("  36 cameras at fps 8: worst deviation %+.2f %% (%s), %.2f cores (%s)\n", worst,
                    all && std::fabs(worst) <= 1 ? "met, every file within 1 %" : "MISSED",
                    cores, cores < 1 ? "met, under one core" : "MISSED, not under one core");
    }
    // Met when the hidden run uses at least 25 % less CPU per written frame than the shown run of
    // the same case.
    if (hidden.ok)
        if (const Case* shown = FindCase(cases, hidden.cams, hidden.fps)) {
            double a = MsPerWrittenFrame(shown->rec), b = MsPerWrittenFrame(hidden);
            double less = a > 0 ? (a - b) / a * 100 : 0;
            std::printf("  hidden window %d cameras fps %d: %.2f against %.2f ms per written frame, %.0f %% less  %s\n",
                        hidden.cams, hidden.fps, b, a, less, less >= 25 ? "met (>= 25 %)" : "MISSED (< 25 %)");
        }
    if (overload.ok) {
        double worst = 0;
        bool all = WorstDeviation(overload, worst);
        double lo = MinRate(overload, &CamResult::loops), avg = AvgRate(overload, &CamResult::loops);
        // Under overload, every file must be within 2 % and the slowest camera's loop rate at
        // least half the average.
        std::printf("  overload %d cameras fps %d: worst deviation %+.2f %% (%s); slowest loop rate %.1f/s against "
                    "average %.1f/s = %.2f (%s)\n",
                    overload.cams, overload.fps, worst, all && std::fabs(worst) <= 2 ? "met, within 2 %" : "MISSED",
                    lo, avg, avg > 0 ? lo / avg : 0.0, avg > 0 && lo >= avg / 2 ? "met, >= 0.5" : "MISSED");
    }
    // Reported for every successful 36-camera case, at any fps. Met when VmRSS per camera is at
    // most 12 MB.
    for (const Case& c : cases)
        if (c.rec.ok && c.cams == 36) {
            double perCam = c.rec.rssKb / 1024.0 / c.cams;
            std::printf("  RSS 36 cameras fps %2d: %.1f MB per camera  %s\n", c.fps, perCam,
                        perCam <= 12 ? "met (<= 12 MB)" : "MISSED (> 12 MB)");
        }

    if (!opt.keep) {
        std::error_code ec;
        fs::remove_all(opt.root, ec);
    } else {
        std::printf("\nkept: %s\n", opt.root.c_str());
    }
    // The exit status is 0 whether goals were met or missed. Only bad arguments (2) and a failed
    // mkdtemp (1) give another status.
    return 0;
}
