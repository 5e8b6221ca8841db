// One case of the network-camera benchmark.
#include "bench/NetcamRun.h"

#include "bench/BenchRuns.h"
#include "bench/NetcamProcs.h"
#include "bench/ProcStats.h"
#include "media/RecordingNames.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace bench {

namespace {

void SleepS(double s)
{
    // Non-positive durations do nothing; the rest is truncated to whole milliseconds.
    if (s > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(s * 1000)));
}

// True once the process has ended (it stays unreaped, so its times can still be read).
bool HasEnded(pid_t pid)
{
    siginfo_t info{};
    // info starts zeroed because, with WNOHANG, a child that is still running leaves si_pid 0, so
    // only a real end matches pid. WNOWAIT keeps the process unreaped, so later CPU reads and
    // StopProcess still find it.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The program's recordings below its save folder, by camera number.
std::map<uint64_t, std::vector<std::string>> RecordingsByCamera(const std::string& folder)
{
    std::map<uint64_t, std::vector<std::string>> out;
    std::error_code ec;
    // Any filesystem error ends the walk with what was found so far; a missing folder gives an
    // empty map.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        RecordingName name;
        // Files whose names do not parse as recordings are skipped.
        if (it->is_regular_file(ec) && ParseRecordingName(it->path().filename().string(), name))
            out[name.camera].push_back(it->path().string());
    }
    return out;
}

struct Servers {
    std::vector<CameraServer> main, sub;  // camera i takes main[i % main.size()]
    std::vector<pid_t> readers;  // the readers that keep each server's stream going
    std::vector<pid_t> Pids() const
    {
        std::vector<pid_t> p;
        for (const auto* list : {&main, &sub})
            for (const CameraServer& s : *list)
                if (s.pid > 0)
                    p.push_back(s.pid);
        return p;
    }
    std::vector<std::string> Urls(const std::vector<CameraServer>& list) const
    {
        std::vector<std::string> urls;
        for (const CameraServer& s : list)
            urls.push_back(s.url);
        return urls;
    }
    ~Servers()
    {
        // Readers are stopped first, then the servers. Each server gets SIGCONT first, so one left
        // stopped by a stall can act on SIGTERM rather than wait out the 10 s before SIGKILL.
        for (pid_t pid : readers)
            StopProcess(pid, SIGTERM, 10000);
        for (pid_t pid : Pids()) {
            kill(pid, SIGCONT);
            StopProcess(pid, SIGTERM, 10000);
        }
    }
};

// A camera streams whether anybody watches or not; the test server begins to encode only for its
// first client and fails some of many clients that come before its stream is ready. One reader
// (ffmpeg copying into nothing, on neither side) is let in first and stays for the whole case.
bool KeepStreaming(const CameraServer& server, const std::string& log, Servers& s)
{
    // -f null discards the copy; the reader exists only to keep the server encoding.
    const pid_t reader = Spawn({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "tcp",
                                "-i", server.url, "-c", "copy", "-f", "null", "-"},
                               {}, log);
    if (reader <= 0)
        return false;
    // The reader is stored before the probe, so the destructor stops it even when the probe fails.
    s.readers.push_back(reader);
    // For RTSP, -timeout is in microseconds, so ffprobe waits up to 60 s. Success needs a codec
    // name in the output.
    std::string out;
    int code = 0;
    // Returns once the server describes the stream and its pictures come.
    return RunProgram({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-timeout", "60000000", "-show_entries",
                       "stream=codec_name", "-of", "csv=p=0", server.url},
                      &out, nullptr, &code) &&
           !out.empty();
}

// One test server carries only so many clients of a large stream: the cameras are spread over
// ceil(cams / perServer) servers, each camera of the program and its ffmpeg copy on the same one.
bool StartServers(const NetcamCase& c, const NetcamOptions& opt, const std::string& runDir, Servers& s)
{
    // Ceiling division, with perServer taken as at least 1: 40 cameras at 16 per server give (40 +
    // 15) / 16 = 3 servers, and 0 cameras still give 1.
    const int count = std::max(1, (c.cams + std::max(1, opt.perServer) - 1) / std::max(1, opt.perServer));
    ServerSetup setup;
    setup.exe = opt.server;
    setup.size = opt.size;
    setup.fps = opt.fps;
    setup.codec = opt.codec;
    // The stall arguments stay in setup, so the sub servers stall too.
    if (c.stall && opt.stallByServer)
        setup.extra = {"--stall-at", std::to_string(opt.stallAt), "--stall-for", std::to_string(opt.stallFor)};
    for (int k = 0; k < count; ++k) {
        const std::string n = std::to_string(k + 1);
        s.main.push_back(StartCameraServer(setup, runDir + "/server" + n + ".log"));
        // Stops at the first server that fails; the servers already started are in s, and its
        // destructor stops them.
        if (s.main.back().url.empty() ||
            (opt.keepStreaming && !KeepStreaming(s.main.back(), runDir + "/reader" + n + ".log", s)))
            return false;
    }
    if (!c.sub)
        return true;
    // The sub servers are as many as the main ones, so camera i's small stream is sub[i % count],
    // beside its main server.
    setup.size = opt.subSize;
    setup.path = "/sub";
    for (int k = 0; k < count; ++k) {
        const std::string n = std::to_string(k + 1);
        s.sub.push_back(StartCameraServer(setup, runDir + "/server-sub" + n + ".log"));
        if (s.sub.back().url.empty() ||
            (opt.keepStreaming && !KeepStreaming(s.sub.back(), runDir + "/reader-sub" + n + ".log", s)))
            return false;
    }
    return true;
}

// Until every camera of both sides has its first file (or the time-out): the seconds from t0 at
// which each was first seen.
void WaitFirstFiles(const NetcamCase& c, const NetcamOptions& opt, pid_t wardex, const std::string& saveFolder,
                    const std::vector<std::string>& ffFiles, int64_t t0, std::map<uint64_t, double>& wardexFirst,
                    std::vector<double>& ffFirst)
{
    // -1 marks a copy whose file has not appeared yet.
    ffFirst.assign(ffFiles.size(), -1);
    int ffSeen = 0;
    // Polls every 100 ms until startTimeout; cameras or copies still missing by then keep no entry
    // or -1.
    while (SteadyMs() - t0 < static_cast<int64_t>(opt.startTimeout * 1000)) {
        const double now = (SteadyMs() - t0) / 1000.0;
        for (const auto& [camera, files] : RecordingsByCamera(saveFolder))
            wardexFirst.emplace(camera, now);
        for (size_t i = 0; i < ffFiles.size(); ++i)
            if (ffFirst[i] < 0 && fs::exists(ffFiles[i])) {
                ffFirst[i] = now;
                ++ffSeen;
            }
        // The program's side is done once it has files for c.cams distinct cameras, or once it has
        // ended. Either way, every copy must also have its file.
        if ((static_cast<int>(wardexFirst.size()) >= c.cams || HasEnded(wardex)) &&
            ffSeen == static_cast<int>(ffFiles.size()))
            return;
        SleepS(0.1);
    }
}

// The measured window: CPU of every process from its beginning to its end, the stall inside it.
void MeasureWindow(const NetcamCase& c, const NetcamOptions& opt, const Servers& servers, pid_t wardex,
                   const std::vector<pid_t>& ffmpegs, CaseResult& r)
{
    auto cpuOf = [](const std::vector<pid_t>& pids) {
        std::vector<double> v;
        for (pid_t p : pids)
            v.push_back(ProcCpuSeconds(p));
        return v;
    };
    const std::vector<pid_t> serverPids = servers.Pids();
    // CPU is read at both edges of the window and the difference is taken.
    const double w0 = ProcCpuSeconds(wardex);
    const std::vector<double> f0 = cpuOf(ffmpegs), s0 = cpuOf(serverPids);
    const int64_t t1 = SteadyMs();
    if (c.stall && !opt.stallByServer) {
        // What a stalled camera is to its clients: the connection stays, nothing comes.
        const double at = std::min(opt.stallAt, opt.duration), len = std::min(opt.stallFor, opt.duration - at);
        SleepS(at);
        // Only the servers are stopped, main and sub alike; the readers and both sides keep their
        // connections.
        for (pid_t p : serverPids)
            kill(p, SIGSTOP);
        SleepS(len);
        for (pid_t p : serverPids)
            kill(p, SIGCONT);
        SleepS(opt.duration - at - len);
    } else {
        SleepS(opt.duration);
    }
    const double w1 = ProcCpuSeconds(wardex);
    const std::vector<double> f1 = cpuOf(ffmpegs), s1 = cpuOf(serverPids);
    r.windowS = (SteadyMs() - t1) / 1000.0;
    r.wardex.procs = 1;
    // The program counts as measured only if both reads worked and it is still running; cpuS is
    // stored either way.
    r.wardex.measured = w0 >= 0 && w1 >= 0 && !HasEnded(wardex) ? 1 : 0;
    r.wardex.cpuS = w1 - w0;
    r.wardex.rssKb = ProcRssKb(wardex);
    r.ffmpeg.procs = static_cast<int>(ffmpegs.size());
    for (size_t i = 0; i < ffmpegs.size(); ++i) {
        // Copies that ended, or whose CPU could not be read, are left out of CPU and RSS, so
        // measured can be below procs.
        if (f0[i] < 0 || f1[i] < 0 || HasEnded(ffmpegs[i]))
            continue;
        ++r.ffmpeg.measured;
        r.ffmpeg.cpuS += f1[i] - f0[i];
        r.ffmpeg.rssKb += std::max(0L, ProcRssKb(ffmpegs[i]));
    }
    // Sums every server, sub ones included, while servers counts only the main ones.
    for (size_t i = 0; i < serverPids.size(); ++i)
        r.serverCpuS += s1[i] - s0[i];
    r.servers = static_cast<int>(servers.main.size());
}

void ReadBackFiles(const NetcamCase& c, const std::string& saveFolder, const std::map<uint64_t, double>& wardexFirst,
                   const std::vector<std::string>& ffFiles, const std::vector<double>& ffFirst, CaseResult& r)
{
    // A file counts whether or not ffprobe reads it; only readable files add duration.
    auto add = [](CameraFiles& cam, const std::string& file) {
        ++cam.files;
        const double d = ProbeDurationS(file);
        if (d < 0)
            ++cam.unreadable;
        else
            cam.playedS += d;
    };
    // Cameras come in order of camera number, not of their index in the profile.
    for (const auto& [camera, files] : RecordingsByCamera(saveFolder)) {
        CameraFiles cam;
        for (const std::string& f : files)
            add(cam, f);
        const auto first = wardexFirst.find(camera);
        cam.firstS = first == wardexFirst.end() ? -1 : first->second;
        r.wardex.cams.push_back(cam);
    }
    // Cameras without a single file count as recording nothing.
    while (static_cast<int>(r.wardex.cams.size()) < c.cams)
        r.wardex.cams.push_back(CameraFiles{});
    for (size_t i = 0; i < ffFiles.size(); ++i) {
        CameraFiles cam;
        // A copy without a file keeps files at 0. ffFirst has one entry per file, as
        // WaitFirstFiles assigned it.
        if (fs::exists(ffFiles[i]))
            add(cam, ffFiles[i]);
        cam.firstS = ffFirst[i];
        r.ffmpeg.cams.push_back(cam);
    }
}

}  // namespace

std::string NetcamCase::Name() const
{
    std::string n = std::to_string(cams) + (hidden ? " hidden" : " shown");
    // For example, 16 hidden cameras with detection and small streams give "16 hidden+detect+sub".
    for (const auto& [on, word] : {std::pair{detect, "+detect"}, {sub, "+sub"}, {stall, "+stall"}, {busy, "+busy"}})
        if (on)
            n += word;
    return n;
}

double ProbeDurationS(const std::string& file)
{
    std::string out;
    int code = 0;
    if (!RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file}, &out,
                    nullptr, &code))
        return -1;
    char* end = nullptr;
    const double d = std::strtod(out.c_str(), &end);
    // Output with no number at its start, or a negative number, gives -1.
    return end != out.c_str() && d >= 0 ? d : -1;
}

CaseResult RunNetcamCase(const NetcamCase& c, const NetcamOptions& opt)
{
    CaseResult r;
    std::string folder = c.Name();
    // Spaces become dashes, for example "16-hidden+detect", so the name can serve as a folder.
    std::replace(folder.begin(), folder.end(), ' ', '-');
    const std::string runDir = opt.root + "/" + folder;
    // Old files are removed so recordings from an earlier run are not counted.
    fs::remove_all(runDir);
    fs::create_directories(runDir + "/ffmpeg");
    // Declared before the early returns, so every return stops the servers started so far.
    Servers servers;
    if (!StartServers(c, opt, runDir, servers)) {
        r.error = "the camera server did not start (" + opt.server + ")";
        return r;
    }
    if (!WriteProgramProfile(runDir, {c.cams, servers.Urls(servers.main), servers.Urls(servers.sub), c.hidden, c.detect})) {
        r.error = "the profile could not be written";
        return r;
    }
    std::unique_ptr<BusyLoops> busy;
    if (c.busy)
        busy = std::make_unique<BusyLoops>(opt.busy);
    r.loadBefore = LoadAverage();
    // t0 is taken before the program and the copies start, so first-file times include their
    // start-up.
    const int64_t t0 = SteadyMs();
    const pid_t wardex = StartProgram(opt.wardex, runDir, opt.root + "/cache", c.hidden);
    if (wardex <= 0) {
        r.error = "the program could not be started";
        return r;
    }
    std::vector<pid_t> ffmpegs;
    std::vector<std::string> ffFiles;
    for (int i = 0; i < c.cams; ++i) {
        ffFiles.push_back(runDir + "/ffmpeg/copy" + std::to_string(i + 1) + "." + opt.ffmpegExt);
        // This uses the same i % size choice as WriteProgramProfile, so each camera and its copy
        // read from one server. A copy that fails to start still has a file name, so ffFiles can
        // be longer than ffmpegs.
        if (const pid_t p = StartFfmpegCopy(servers.main[static_cast<size_t>(i) % servers.main.size()].url, ffFiles.back());
            p > 0)
            ffmpegs.push_back(p);
    }
    const std::string save = SaveFolderOf(runDir);
    std::map<uint64_t, double> wardexFirst;
    std::vector<double> ffFirst;
    WaitFirstFiles(c, opt, wardex, save, ffFiles, t0, wardexFirst, ffFirst);
    // The warm-up starts only after both sides record, or after the time-out.
    SleepS(opt.warmup);
    MeasureWindow(c, opt, servers, wardex, ffmpegs, r);

    const int64_t stop = SteadyMs();
    r.runWallS = (stop - t0) / 1000.0;
    // All signals are sent first so the program and the copies shut down in parallel; SIGINT lets
    // ffmpeg finish its file.
    kill(wardex, SIGTERM);
    for (pid_t p : ffmpegs)
        kill(p, SIGINT);
    // sig 0 because the signal was already sent; the program gets up to 120 s before SIGKILL.
    const Ended w = StopProcess(wardex, 0, 120000);
    r.wardex.lifeCpuS = w.cpuS;
    r.wardex.lifeWallS = r.runWallS;
    // Only an exit by itself with status 0 counts as good; being killed or any other status is one
    // bad end.
    r.wardex.badEnds = w.exited && WIFEXITED(w.status) && WEXITSTATUS(w.status) == 0 ? 0 : 1;
    for (pid_t p : ffmpegs) {
        const Ended e = StopProcess(p, 0, 30000);
        // max drops the -1 of a process that could not be waited for.
        r.ffmpeg.lifeCpuS += std::max(0.0, e.cpuS);
        // ffmpeg ends an interrupted copy with status 255 after writing the file's end.
        r.ffmpeg.badEnds += e.exited && WIFEXITED(e.status) ? 0 : 1;
    }
    r.ffmpeg.lifeWallS = r.runWallS;
    // The busy loops end before the load is read and the files are probed.
    busy.reset();
    r.loadAfter = LoadAverage();
    ReadBackFiles(c, save, wardexFirst, ffFiles, ffFirst, r);
    r.ok = true;
    return r;
}

long ProgramRssWithoutCameras(const NetcamOptions& opt, bool hidden, double settleS)
{
    const std::string runDir = opt.root + (hidden ? "/0-hidden" : "/0-shown");
    fs::remove_all(runDir);
    // A profile with no cameras and no detection, in its own folder so it does not touch any
    // case's folder.
    if (!WriteProgramProfile(runDir, {0, {}, {}, hidden, false}))
        return -1;
    const pid_t pid = StartProgram(opt.wardex, runDir, opt.root + "/cache", hidden);
    if (pid <= 0)
        return -1;
    SleepS(settleS);
    // -1 if the program already ended during the settle time.
    const long rss = HasEnded(pid) ? -1 : ProcRssKb(pid);
    // The program gets up to 60 s to end after SIGTERM before it is killed.
    StopProcess(pid, SIGTERM, 60000);
    return rss;
}

}  // namespace bench
