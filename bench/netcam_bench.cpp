// Network camera benchmark: what a user's machine sees when the program records N RTSP cameras
// beside N `ffmpeg -rtsp_transport tcp -i URL -c copy` processes recording the same cameras at
// the same time. The real program (offscreen, hidden or shown, a private HOME) and the ffmpeg
// copies are separate processes; each side's CPU is the user+system time of its whole processes
// (every thread) over the same window after a warm-up, read from /proc. The camera server's own
// encoding is on neither side. Prints the figures; never a test.
//
//   netcam_bench [--cams 16[,64]] [--cases hidden,shown,hidden+detect,hidden+stall,hidden+busy]
//                [--duration 30] [--warmup 5] [--size 1920x1080] [--fps 15] [--codec h264|h265|mjpeg]
//                [--sub-size 640x360] [--ffmpeg-format mkv|avi] [--stall-at 10] [--stall-for 3]
//                [--stall-by signal|server] [--busy 2] [--start-timeout 180] [--keep-streaming 1] [--per-server 16]
//                [--wardex PATH] [--server PATH] [--root DIR] [--keep]
//
// A case is hidden or shown joined by '+' with any of: detect (motion detection on), sub (each
// camera also has a small stream from a second server), stall (the cameras stall once inside the
// window), busy (busy loops beside).
#include "bench/NetcamRun.h"
#include "bench/ProcStats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace bench;

namespace {

struct Args {
    NetcamOptions opt;
    std::vector<int> cams{16};
    std::vector<NetcamCase> cases;  // cams filled per count
    bool keep = false;
    std::string error;
};

std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, sep))
        if (!item.empty())
            out.push_back(item);
    return out;
}

bool ParseCase(const std::string& text, NetcamCase& c)
{
    c = NetcamCase{};
    bool window = false;
    for (const std::string& word : Split(text, '+')) {
        if (word == "hidden" || word == "shown") {
            c.hidden = word == "hidden";
            window = true;
        } else if (word == "detect") c.detect = true;
        else if (word == "sub") c.sub = true;
        else if (word == "stall") c.stall = true;
        else if (word == "busy") c.busy = true;
        else return false;
    }
    return window;
}

Args ParseArgs(int argc, char** argv)
{
    Args a;
    const char* dir = std::getenv("WARDEX_TEST_BINARY_DIR");
    const std::string bin = dir ? dir : ".";
    a.opt.wardex = bin + "/wardex";
    a.opt.server = bin + "/rtsp_test_server";
    a.opt.root = fs::temp_directory_path().string() + "/wardex-netcam-bench";
    std::string cases = "hidden,shown,hidden+detect,hidden+stall,hidden+busy";
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        if (k == "--keep") {
            a.keep = true;
            continue;
        }
        if (i + 1 >= argc) {
            a.error = "missing value after " + k;
            return a;
        }
        const std::string v = argv[++i];
        if (k == "--cams") {
            a.cams.clear();
            for (const std::string& n : Split(v, ','))
                a.cams.push_back(std::atoi(n.c_str()));
        } else if (k == "--cases") cases = v;
        else if (k == "--duration") a.opt.duration = std::atof(v.c_str());
        else if (k == "--warmup") a.opt.warmup = std::atof(v.c_str());
        else if (k == "--size") a.opt.size = v;
        else if (k == "--sub-size") a.opt.subSize = v;
        else if (k == "--fps") a.opt.fps = std::atoi(v.c_str());
        else if (k == "--codec") a.opt.codec = v;
        else if (k == "--ffmpeg-format") a.opt.ffmpegExt = v;
        else if (k == "--stall-at") a.opt.stallAt = std::atof(v.c_str());
        else if (k == "--stall-for") a.opt.stallFor = std::atof(v.c_str());
        else if (k == "--stall-by") a.opt.stallByServer = v == "server";
        else if (k == "--busy") a.opt.busy = std::atoi(v.c_str());
        else if (k == "--keep-streaming") a.opt.keepStreaming = v != "0";
        else if (k == "--per-server") a.opt.perServer = std::max(1, std::atoi(v.c_str()));
        else if (k == "--start-timeout") a.opt.startTimeout = std::atof(v.c_str());
        else if (k == "--wardex") a.opt.wardex = v;
        else if (k == "--server") a.opt.server = v;
        else if (k == "--root") a.opt.root = v;
        else {
            a.error = "unknown option " + k;
            return a;
        }
    }
    for (const std::string& text : Split(cases, ',')) {
        NetcamCase c;
        if (!ParseCase(text, c)) {
            a.error = "unknown case " + text;
            return a;
        }
        a.cases.push_back(c);
    }
    if (a.opt.ffmpegExt != "mkv" && a.opt.ffmpegExt != "avi")
        a.error = "--ffmpeg-format takes mkv or avi";
    for (int n : a.cams)
        if (n < 1 || n > 64)
            a.error = "--cams takes 1 to 64 cameras";
    return a;
}

// "min / median / max" of the values, with the given format for each.
std::string Spread(std::vector<double> v, const char* fmt)
{
    if (v.empty())
        return "-";
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    char buf[96];
    std::string out;
    for (double x : {v.front(), median, v.back()}) {
        std::snprintf(buf, sizeof buf, fmt, x);
        out += (out.empty() ? "" : "/") + std::string(buf);
    }
    return out;
}

struct SideFigures {
    std::string recorded, files, first;
    int missing = 0;  // cameras without a single file
    int late = 0;     // cameras whose first file came only after the start time-out
};

SideFigures Figures(const SideResult& s, double runWallS)
{
    SideFigures f;
    std::vector<double> rec, files, first;
    for (const CameraFiles& c : s.cams) {
        rec.push_back(100.0 * c.playedS / runWallS);
        files.push_back(c.files);
        if (c.firstS >= 0)
            first.push_back(c.firstS);
        f.missing += c.files == 0 ? 1 : 0;
        f.late += c.files > 0 && c.firstS < 0 ? 1 : 0;
    }
    f.recorded = Spread(rec, "%.1f");
    f.files = Spread(files, "%.0f");
    f.first = Spread(first, "%.1f");
    return f;
}

void PrintCase(const NetcamCase& c, const CaseResult& r, long baseRssKb)
{
    std::printf("\n== %s: load %s before, %s after; window %.1f s, run %.1f s; %d camera server(s) %.3f cores (on neither side)\n",
                c.Name().c_str(), r.loadBefore.c_str(), r.loadAfter.c_str(), r.windowS, r.runWallS, r.servers,
                r.serverCpuS / r.windowS);
    std::printf("%-7s %7s %7s %9s %6s %20s %10s %18s %11s %8s\n", "side", "procs", "cores", "cores/cam", "ratio",
                "recorded % min/med/max", "files/cam", "first file s", "RSS/cam MB", "bad ends");
    const double ff = r.ffmpeg.cpuS;
    for (const SideResult* s : {&r.wardex, &r.ffmpeg}) {
        const bool w = s == &r.wardex;
        const SideFigures f = Figures(*s, r.runWallS);
        const double cores = s->cpuS / r.windowS;
        const double rssPerCam = w ? (baseRssKb >= 0 ? (s->rssKb - baseRssKb) / 1024.0 / c.cams : -1)
                                   : (s->measured > 0 ? s->rssKb / 1024.0 / s->measured : -1);
        char procs[32];
        std::snprintf(procs, sizeof procs, "%d/%d", s->measured, s->procs);
        std::string note;
        if (f.missing)
            note += " (" + std::to_string(f.missing) + " cameras never recorded)";
        if (f.late)
            note += " (" + std::to_string(f.late) + " cameras began after the start time-out)";
        std::printf("%-7s %7s %7.3f %9.4f %6.2f %22s %10s %18s %11.1f %8d%s\n", w ? "wardex" : "ffmpeg", procs, cores,
                    cores / c.cams, ff > 0 ? s->cpuS / ff : 0.0, f.recorded.c_str(), f.files.c_str(), f.first.c_str(),
                    rssPerCam, s->badEnds, note.c_str());
    }
    std::printf("whole lives (start and stop in, over the run): wardex %.3f cores, ffmpeg %.3f cores, ratio %.2f;"
                " wardex RSS %.1f MB (%.1f MB with no camera)\n",
                r.wardex.lifeCpuS / r.runWallS, r.ffmpeg.lifeCpuS / r.runWallS,
                r.ffmpeg.lifeCpuS > 0 ? r.wardex.lifeCpuS / r.ffmpeg.lifeCpuS : 0.0, r.wardex.rssKb / 1024.0,
                baseRssKb / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    Args a = ParseArgs(argc, argv);
    if (!a.error.empty()) {
        std::fprintf(stderr, "netcam_bench: %s\n", a.error.c_str());
        return 2;
    }
    for (const std::string& exe : {a.opt.wardex, a.opt.server})
        if (access(exe.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "netcam_bench: %s is missing (set WARDEX_TEST_BINARY_DIR or --wardex/--server)\n",
                         exe.c_str());
            return 1;
        }
    fs::remove_all(a.opt.root);
    fs::create_directories(a.opt.root + "/cache");
    std::printf("cores online: %ld; cameras: %s %d fps %s (small stream %s); ffmpeg copies into .%s; "
                "%.0f s measured after %.0f s warm-up\n",
                sysconf(_SC_NPROCESSORS_ONLN), a.opt.size.c_str(), a.opt.fps, a.opt.codec.c_str(), a.opt.subSize.c_str(),
                a.opt.ffmpegExt.c_str(), a.opt.duration, a.opt.warmup);
    std::map<bool, long> baseRss;  // hidden -> the program's RSS with no camera
    std::vector<std::string> summary;
    for (int n : a.cams)
        for (NetcamCase c : a.cases) {
            c.cams = n;
            if (!baseRss.count(c.hidden))
                baseRss[c.hidden] = ProgramRssWithoutCameras(a.opt, c.hidden, a.opt.warmup + 5);
            const CaseResult r = RunNetcamCase(c, a.opt);
            if (!r.ok) {
                std::printf("\n== %s: failed: %s\n", c.Name().c_str(), r.error.c_str());
                continue;
            }
            PrintCase(c, r, baseRss[c.hidden]);
            const SideFigures w = Figures(r.wardex, r.runWallS), f = Figures(r.ffmpeg, r.runWallS);
            // A side with cameras that never recorded did other work than the other: no comparison.
            const int off = w.missing + w.late + f.missing + f.late;
            const std::string mark = off > 0 ? " (" + std::to_string(off) + " cameras not recording at the start)" : "";
            char line[640];
            std::snprintf(line, sizeof line, "| %s%s | %.2f | %.3f | %.3f | %s | %s | %s | %s | %s | %.1f | %.1f | %s → %s |",
                          c.Name().c_str(), mark.c_str(), r.ffmpeg.cpuS > 0 ? r.wardex.cpuS / r.ffmpeg.cpuS : 0.0,
                          r.wardex.cpuS / r.windowS, r.ffmpeg.cpuS / r.windowS, w.recorded.c_str(), f.recorded.c_str(),
                          w.files.c_str(), w.first.c_str(), f.first.c_str(),
                          baseRss[c.hidden] >= 0 ? (r.wardex.rssKb - baseRss[c.hidden]) / 1024.0 / n : -1.0,
                          r.ffmpeg.measured > 0 ? r.ffmpeg.rssKb / 1024.0 / r.ffmpeg.measured : -1.0,
                          r.loadBefore.c_str(), r.loadAfter.c_str());
            summary.push_back(line);
        }
    std::printf("\n| case | ratio | wardex cores | ffmpeg cores | wardex recorded %% | ffmpeg recorded %% | wardex files/cam |"
                " wardex first s | ffmpeg first s | wardex RSS/cam MB | ffmpeg RSS/proc MB | load before → after |\n");
    std::printf("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
    for (const std::string& s : summary)
        std::printf("%s\n", s.c_str());
    if (!a.keep)
        fs::remove_all(a.opt.root);
    return 0;
}
