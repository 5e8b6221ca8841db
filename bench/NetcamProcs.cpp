// The processes of a network-camera benchmark run.
#include "bench/NetcamProcs.h"

#include "settings/NetCameraList.h"
#include "settings/SettingsStore.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

namespace {

// The child's side of Spawn: environment, descriptors, exec. Never returns.
[[noreturn]] void ExecChild(const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& env, const std::string& logFile,
                            int stdoutFd)
{
    // An empty value unsets the variable rather than setting it to empty; this is how callers
    // strip DISPLAY and the like from the inherited environment.
    for (const auto& [name, value] : env) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    const int devnull = open("/dev/null", O_RDWR);
    // Without a log file, or when it cannot be opened, stdout and stderr go to /dev/null instead.
    int log = logFile.empty() ? -1 : open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log < 0)
        log = devnull;
    // stdin on /dev/null keeps the child from reading the driver's terminal.
    dup2(devnull, 0);
    // A given stdoutFd, the pipe of StartCameraServer, takes stdout; otherwise stdout shares the
    // log with stderr.
    dup2(stdoutFd >= 0 ? stdoutFd : log, 1);
    dup2(log, 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execvp searches PATH, so bare names such as "ffmpeg" work; it returns only on failure.
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "cannot start %s\n", args[0].c_str());
    // _exit skips the atexit handlers and stdio flushing that fork copied from the driver; 127 is
    // the status shells give a command that could not be run.
    _exit(127);
}

pid_t SpawnWithStdout(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env, const std::string& logFile,
                      int stdoutFd, int closeInChild)
{
    // Flushed before the fork so the child's copy of the stdio buffers holds no pending driver
    // output.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child drops the pipe end the parent reads from.
        if (closeInChild >= 0)
            close(closeInChild);
        ExecChild(args, env, logFile, stdoutFd);
    }
    // The child's pid, or -1 when fork failed. Nothing here waits for the child; StopProcess reaps
    // it.
    return pid;
}

// Sets variables for the life of the object and puts the old values back after it.
class EnvScope {
public:
    // Each variable's earlier value, or its absence, is saved before it is overwritten, so the
    // destructor can put it back.
    explicit EnvScope(const std::vector<std::pair<std::string, std::string>>& vars)
    {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name.c_str());
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~EnvScope()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    // Not copyable, so the saved values are put back exactly once.
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The program's HOME; StartProgram and WriteProgramProfile place its XDG folders below it.
std::string HomeOf(const std::string& runDir) { return runDir + "/home"; }

}  // namespace

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
            const std::string& logFile)
{
    return SpawnWithStdout(args, env, logFile, -1, -1);
}

CameraServer StartCameraServer(const ServerSetup& setup, const std::string& logFile)
{
    CameraServer server;
    int out[2];
    if (pipe(out) != 0)
        return server;
    std::vector<std::string> args = {setup.exe, "--port", "0", "--path", setup.path, "--size", setup.size,
                                     "--fps", std::to_string(setup.fps), "--codec", setup.codec, "--transport", "tcp"};
    args.insert(args.end(), setup.extra.begin(), setup.extra.end());
    // The server's stdout is the pipe's write end, and its first line announces the port; its
    // stderr goes to logFile.
    server.pid = SpawnWithStdout(args, {}, logFile, out[1], out[0]);
    // The parent closes its own write end so that read returns 0 once the server's copies are
    // gone, which ends the loop early instead of waiting out the 30 s.
    close(out[1]);
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.pid > 0 && text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        // Polls in 100 ms steps so the deadline is checked even when nothing arrives; a poll that
        // fails or times out just retries.
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[128];
        const ssize_t n = read(out[0], buf, sizeof buf);
        // An interrupted read retries; end of file or any other error stops reading with whatever
        // text came so far.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    // Only text beginning with "PORT " counts: "PORT 8554" with path /cam gives a URL ending in
    // ":8554/cam". Anything else leaves port 0.
    const int port = text.rfind("PORT ", 0) == 0 ? std::atoi(text.c_str() + 5) : 0;
    // A server that never reported its port is killed so it does not linger, and the caller sees
    // an empty url.
    if (port > 0)
        server.url = "rtsp://127.0.0.1:" + std::to_string(port) + setup.path;
    else if (server.pid > 0)
        StopProcess(server.pid, SIGKILL, 5000);
    return server;
}

Ended StopProcess(pid_t pid, int sig, int timeoutMs)
{
    Ended e;
    // With no process there is nothing to wait for: exited stays false and cpuS stays -1.
    if (pid <= 0)
        return e;
    // With sig 0 this only waits, for a process that was already sent its signal elsewhere.
    if (sig != 0)
        kill(pid, sig);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    rusage ru{};
    for (;;) {
        // WNOHANG returns 0 while the process still runs, so the loop polls every 20 ms until it
        // is reaped or the deadline passes.
        const pid_t r = wait4(pid, &status, WNOHANG, &ru);
        if (r == pid) {
            e.exited = true;
            break;
        }
        // Any error other than an interruption, such as the pid not being a child of this process,
        // gives up with cpuS -1.
        if (r < 0 && errno != EINTR)
            return e;
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            // After SIGKILL a blocking wait reaps the process, retried on EINTR; exited stays
            // false, so the caller can tell it was killed.
            while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    e.status = status;
    // Seconds and microseconds are summed separately: user 1 s + 300000 us and system 0 s + 900000
    // us give 1 + 1.2 = 2.2 s.
    e.cpuS = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
             static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return e;
}

std::string SaveFolderOf(const std::string& runDir) { return runDir + "/save/"; }

bool WriteProgramProfile(const std::string& runDir, const ProgramProfile& profile)
{
    const std::string home = HomeOf(runDir);
    fs::create_directories(home + "/.config");
    fs::create_directories(SaveFolderOf(runDir));
    // The store finds the profile through these, as the program will.
    EnvScope env({{"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}});
    SettingsStore store(runDir + "/");
    // The && chain stops at the first setting that fails and leaves ok false.
    bool ok = store.SetInt("main", "ssdevdlg", 0) && store.SetSavePath(SaveFolderOf(runDir)) &&
              store.SetInt("main", "rinterval", 0) && store.SetInt("auto", "hide", profile.hidden ? 1 : 0) &&
              store.SetInt("auto", "record", 1) && store.SetInt("detect", "motion", profile.detect ? 1 : 0);
    // Update checks and help on a closed local port: nothing leaves the machine.
    for (const char* key : {"update", "update2"})
        ok = ok && store.SetString("online", key, "http://127.0.0.1:9/url/Wardex.xml");
    ok = ok && store.SetString("online", "help", "http://127.0.0.1:9/help/wardex.html");
    std::vector<NetCamera> cams;
    // Camera i takes list[i % size]: with 3 URLs, camera 5 (i = 4) takes entry 1. An empty list
    // gives an empty string.
    auto of = [](const std::vector<std::string>& list, int i) {
        return list.empty() ? std::string() : list[static_cast<size_t>(i) % list.size()];
    };
    // Camera names count from 1.
    for (int i = 0; i < profile.cameras; ++i)
        cams.push_back({"Camera " + std::to_string(i + 1), of(profile.urls, i), of(profile.subUrls, i), true});
    return ok && NetCameraList::Save(store, cams);
}

pid_t StartProgram(const std::string& exe, const std::string& runDir, const std::string& cacheDir, bool hidden)
{
    const std::string home = HomeOf(runDir);
    const std::string runtime = runDir + "/runtime";
    fs::create_directories(runtime);
    // Replaces the mode with owner-only 0700, which the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    std::vector<std::string> args = {exe};
    if (hidden)
        args.push_back("/auto");
    // The empty values remove inherited variables through Spawn, so the program finds no display
    // and no segment-length variable.
    return Spawn(args,
                 {{"HOME", home},
                  {"XDG_CONFIG_HOME", home + "/.config"},
                  {"XDG_DATA_HOME", home + "/.local/share"},
                  {"XDG_VIDEOS_DIR", home + "/Videos"},
                  {"XDG_CACHE_HOME", cacheDir},
                  {"XDG_RUNTIME_DIR", runtime},
                  {"QT_QPA_PLATFORM", "offscreen"},
                  {"WARDEX_DEMO_CAMERAS", "0"},
                  {"WARDEX_SEGMENT_SECONDS", ""},
                  {"DISPLAY", ""},
                  {"WAYLAND_DISPLAY", ""}},
                 runDir + "/wardex.log");
}

pid_t StartFfmpegCopy(const std::string& url, const std::string& file)
{
    // -c copy stores the stream without re-encoding, -y overwrites a file left from before, and
    // the log sits beside the file.
    return Spawn({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", url,
                  "-c", "copy", "-y", file},
                 {}, file + ".log");
}

}  // namespace bench
