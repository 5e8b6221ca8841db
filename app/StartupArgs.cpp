#include "app/StartupArgs.h"

#include "platform/SessionEnd.h"
#include "platform/ThreadStart.h"

#include <cerrno>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {
// ASCII letters compare without case, whatever the locale; every other byte must be equal.
bool IsSwitch(const std::string& arg, std::string_view name)
{
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    if (arg.size() != name.size())
        return false;
    for (size_t i = 0; i < arg.size(); ++i)
        if (lower(arg[i]) != lower(name[i]))
            return false;
    return true;
}
}

StartupArgs ParseStartupArgs(const std::vector<std::string>& args)
{
    StartupArgs r;
    if (args.size() >= 3 && IsSwitch(args[1], "delete")) {
        r.deleteFile = true;
        r.deletePath = args[2];
        return r;
    }
    if (args.size() >= 2 && IsSwitch(args[1], "/auto"))
        r.autoStart = true;
    return r;
}

int DeleteFileProc(std::string path, const std::function<bool(int ms)>& wait)
{
    for (;;) {
        if (unlink(path.c_str()) == 0)
            return 0;
        if (access(path.c_str(), F_OK) != 0 && errno == ENOENT)
            return 0;
        if (!wait)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        else if (wait(1000))
            return 0;
    }
}

int RunDeleteStart(const std::string& path)
{
    // Nothing else of the program runs: no window, no recording, no repair, no instance check
    // (this start must not stand in for the running one).
    return DeleteFileProc(path, [](int ms) { return ExitSignalArrived(ms); });
}

bool StartDeleteFileThread(const std::string& path)
{
    std::thread t;
    if (!TryStartThread(t, [path] { DeleteFileProc(path); }))
        return false;
    t.detach();
    return true;
}
