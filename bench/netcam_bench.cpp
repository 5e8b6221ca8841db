// Network camera benchmark: the RTSP test server sends one shared 1920x1080 15 fps H.264 stream to
// every client on loopback; the program records N cameras of it (the time label off, so the stream
// is copied), with its window hidden and shown, and beside it N ffmpeg processes copy the same
// stream into files. Prints the figures; never a test.
//
//   netcam_bench [--server PATH] [--cams 1,16,64] [--duration S] [--root DIR] [--detect 0,1]
//
// --detect: runs with motion detection off (0, the stream is decoded only while the window is
// shown) and on (1, every camera's stream is decoded for it).
#include "bench/BenchHost.h"
#include "bench/BenchRuns.h"
#include "settings/NetCameraList.h"
#include "settings/SettingsStore.h"
#include "devices/CameraDS.h"
#include "engine/EngineState.h"
#include "platform/MemoryUse.h"

#include <QProcess>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace bench;

namespace {

// Playing time of a file as ffprobe gives it (-1 when it cannot).
double PlayingSeconds(const std::string& path)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", QString::fromStdString(path)});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    bool ok = false;
    const double s = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? s : -1;
}

// Starts the server on a free port; its pid and port.
pid_t StartServer(const std::string& exe, int& port)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t pid = StartQuiet({exe, "--size", "1920x1080", "--fps", "15", "--port", "0"}, out[1], -1, out[0]);
    close(out[1]);
    std::string text;
    for (int i = 0; i < 300 && text.find('\n') == std::string::npos; ++i) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[128];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    port = text.rfind("PORT ", 0) == 0 ? std::atoi(text.c_str() + 5) : 0;
    return pid;
}

RunResult RecordCameras(int n, bool hidden, bool detect, double duration, const std::string& url,
                        const std::string& runDir)
{
    RunResult r;
    r.cams = n;
    std::string save = runDir + "/save/";
    fs::create_directories(save);
    theSettings.Load();
    theSettings.savepath = save;
    theSettings.SetSavePath(save);
    theSettings.fps = 15;
    theSettings.ssdevdlg = 0;
    theSettings.rinterval = 0;
    theSettings.tmlabel = 0;
    theSettings.SetInt("main", "tmlabel", 0);
    theSettings.SetInt("detect", "motion", detect ? 1 : 0);
    std::vector<NetCamera> cams;
    for (int i = 0; i < n; ++i)
        cams.push_back({"Camera " + std::to_string(i + 1), url});
    NetCameraList::Save(theSettings, cams);
    const int first = CCameraDS().CountDevices() - n;
    DeviceList list;
    for (int i = 0; i < n; ++i)
        list.push_back(DeviceEntry{first + i, 640, 480, "net"});

    BenchHost host(1280, 720);
    host.show();
    PumpFor(200);
    r.baseRssKb = StatusKb("VmRSS");
    const double cpu0 = ProcessCpuSeconds();
    const int64_t t0 = SteadyMs();
    host.StartMonitoring(list);
    std::vector<CameraChannel*> chans = g_channels;
    const bool ready = PumpUntil([&] {
        return std::all_of(chans.begin(), chans.end(), [](CameraChannel* ch) { return ch->framesWritten.load() > 0; });
    }, 120000);
    r.startS = (SteadyMs() - t0) / 1000.0;
    if (!ready) {
        r.error = "not every camera recorded within 120 s";
        host.StopAndWait(60000);
        return r;
    }
    if (hidden) {
        host.hide();
        host.SetPreviewShown(false);
    }
    PumpFor(1000);
    const double cpu1 = ProcessCpuSeconds();
    const int64_t w1 = SteadyMs();
    PumpFor(static_cast<int>(duration * 1000));
    r.cpuS = ProcessCpuSeconds() - cpu1;
    r.windowS = (SteadyMs() - w1) / 1000.0;
    r.rssKb = StatusKb("VmRSS");
    for (CameraChannel* ch : chans) {
        CamResult c;
        c.firstFrameMs = ch->firstFrameMs.load();
        c.file = ch->CurrentFileName();
        r.cams_.push_back(c);
    }
    r.stopMs = SteadyMs();
    RequestStop();
    chans.clear();
    host.StopAndWait(120000);
    r.stopS = (SteadyMs() - r.stopMs) / 1000.0;
    r.totalCpuS = ProcessCpuSeconds() - cpu0;
    r.ok = true;
    return r;
}

// N ffmpeg copies of the stream for `duration` seconds; their CPU seconds in all.
double FfmpegCopies(int n, double duration, const std::string& url, const std::string& dir)
{
    fs::create_directories(dir);
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i)
        pids.push_back(StartQuiet({"ffmpeg", "-nostdin", "-v", "quiet", "-rtsp_transport", "tcp", "-i", url, "-c",
                                   "copy", "-t", std::to_string(duration), "-y", dir + "/copy" + std::to_string(i) + ".mkv"},
                                  -1, -1, -1));
    double cpu = 0;
    for (pid_t pid : pids) {
        double c = 0;
        int code = 0;
        WaitProgram(pid, &c, &code);
        cpu += c;
    }
    return cpu;
}

std::vector<int> ParseList(const std::string& text)
{
    std::vector<int> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        out.push_back(std::atoi(item.c_str()));
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* dir = std::getenv("WARDEX_TEST_BINARY_DIR");
    std::string server = std::string(dir ? dir : ".") + "/rtsp_test_server";
    std::vector<int> counts = {1, 16, 64};
    std::vector<int> detects = {0};
    double duration = 15;
    std::string root = fs::temp_directory_path().string() + "/wardex-netcam-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--server") server = argv[i + 1];
        else if (a == "--cams") counts = ParseList(argv[i + 1]);
        else if (a == "--duration") duration = std::atof(argv[i + 1]);
        else if (a == "--root") root = argv[i + 1];
        else if (a == "--detect") detects = ParseList(argv[i + 1]);
    }
    GiveLargeBuffersBack();  // as the program does
    fs::remove_all(root);
    fs::create_directories(root + "/cache");
    int port = 0;
    const pid_t serverPid = StartServer(server, port);
    if (serverPid <= 0 || port == 0) {
        std::fprintf(stderr, "the RTSP server did not start (%s)\n", server.c_str());
        return 1;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/cam";
    std::printf("cores online: %ld; stream: 1920x1080 15 fps H.264 from %s; %g s measured per run\n",
                sysconf(_SC_NPROCESSORS_ONLN), url.c_str(), duration);
    std::printf("%5s %-6s %6s %9s %9s %8s %8s %10s %12s %10s %11s %6s\n", "cams", "window", "detect", "cores", "ffmpeg",
                "ratio", "start s", "stop s", "worst off %", "RSS/cam MB", "+RSS/cam MB", "split");
    for (int n : counts) {
        const double ffCpu = FfmpegCopies(n, duration, url, root + "/ffmpeg-" + std::to_string(n));
        for (const int detect : detects)
        for (bool hidden : {true, false}) {
            const std::string runDir = root + "/run-" + std::to_string(n) + (hidden ? "-hidden" : "-shown") +
                                       (detect ? "-detect" : "");
            RunResult r = InChild(runDir, root + "/cache", 0,
                                  [&] { return RecordCameras(n, hidden, detect != 0, duration, url, runDir); });
            if (!r.ok) {
                std::printf("%5d %-6s failed: %s\n", n, hidden ? "hidden" : "shown", r.error.c_str());
                continue;
            }
            // Each file's playing time against the wall time from its first picture to the stop.
            // A camera that had an outage has more than one file: counted apart.
            double worst = 0;
            int split = 0;
            for (const CamResult& c : r.cams_) {
                const fs::path folder = fs::path(c.file).parent_path();
                const std::string suffix = c.file.substr(c.file.rfind(" #"));
                int files = 0;
                for (const auto& e : fs::directory_iterator(folder))
                    files += e.path().string().size() >= suffix.size() &&
                             e.path().string().compare(e.path().string().size() - suffix.size(), suffix.size(), suffix) == 0;
                if (files > 1) {
                    ++split;
                    continue;
                }
                const double played = PlayingSeconds(c.file);
                const double wall = (r.stopMs - c.firstFrameMs) / 1000.0;
                worst = std::max(worst, played < 0 ? 100.0 : std::fabs(played - wall) / wall * 100.0);
            }
            const double cores = r.cpuS / r.windowS;
            const double ffCores = ffCpu / duration;
            std::printf("%5d %-6s %6s %9.3f %9.3f %8.2f %8.2f %10.2f %12.2f %10.1f %11.1f %6d\n", n,
                        hidden ? "hidden" : "shown", detect ? "on" : "off", cores, ffCores,
                        ffCores > 0 ? cores / ffCores : 0.0, r.startS, r.stopS, worst, r.rssKb / 1024.0 / n,
                        (r.rssKb - r.baseRssKb) / 1024.0 / n, split);
            std::fflush(stdout);
        }
    }
    kill(serverPid, SIGTERM);
    waitpid(serverPid, nullptr, 0);
    return 0;
}
