// Starting the real wardex program of this build from a test: arguments as raw bytes (file names
// need not be UTF-8), the test's environment (its private HOME) with the offscreen platform, and
// signals blocked at its start when a test asks for it. Test thread.
#pragma once
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace apptest {

inline std::string ProgramPath()
{
    const char* dir = std::getenv("WARDEX_TEST_BINARY_DIR");
    return dir ? std::string(dir) + "/wardex" : std::string();
}

// Starts wardex with args after the program path. The signals in blocked are blocked in the
// program's initial signal mask (as a starter that blocks them leaves it). Returns the pid, or -1.
inline pid_t SpawnProgram(const std::vector<std::string>& args, const std::vector<int>& blocked = {})
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string path = ProgramPath();
    std::vector<char*> argv;
    argv.push_back(path.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : blocked)
        sigaddset(&mask, s);
    posix_spawnattr_setsigmask(&attr, &mask);
    // Default actions in the program whatever this process does with the signals.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// Waits up to timeoutMs for the program to end, calling tick about every millisecond meanwhile
// (when given). True with the wait status when it ended; on time-out the program is killed.
inline bool WaitProgram(pid_t pid, int timeoutMs, int& status, const std::function<void()>& tick = {})
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        if (tick)
            tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

// "exit 0", "exit 3", "signal 15": how the program ended, for messages.
inline std::string DescribeStatus(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}
}
