// Test helper: runs the rtsp_test_server program (built beside the tests, found through
// WARDEX_TEST_BINARY_DIR) as a child process on a free loopback port; stopped with SIGTERM by
// Stop or the destructor. Test thread.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace testnet {

class RtspServerProcess {
public:
    // args: extra options of rtsp_test_server ("--size", "320x240", ...). Waits up to 30 s for
    // the server to listen; Port() is 0 when it did not.
    explicit RtspServerProcess(std::vector<std::string> args = {}, int port = 0)
    {
        const char* dir = std::getenv("WARDEX_TEST_BINARY_DIR");
        const std::string exe = std::string(dir ? dir : ".") + "/rtsp_test_server";
        std::vector<std::string> argv = {exe, "--port", std::to_string(port)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, cargv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_pid > 0 && text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[256];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        if (text.rfind("PORT ", 0) == 0)
            m_port = std::atoi(text.c_str() + 5);
    }
    ~RtspServerProcess() { Stop(); }
    RtspServerProcess(const RtspServerProcess&) = delete;
    RtspServerProcess& operator=(const RtspServerProcess&) = delete;

    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

    int Port() const { return m_port; }
    // "rtsp://[credentials@]127.0.0.1:<port><path>"
    std::string Url(const std::string& path = "/cam", const std::string& credentials = "") const
    {
        return "rtsp://" + (credentials.empty() ? "" : credentials + "@") + "127.0.0.1:" +
               std::to_string(m_port) + path;
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace testnet
