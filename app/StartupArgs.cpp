#include "app/StartupArgs.h"

#include "media/OwnFileDeleter.h"
#include "platform/SessionEnd.h"
#include "platform/ThreadStart.h"
#include "platform/UiText.h"
#include "settings/RecordFolderLock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <sys/stat.h>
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

namespace {
// One try: the file gone (0), never to be deleted (1), or to be tried again (-1).
int TryDelete(const std::string& folder, const std::string& file, std::string& why)
{
    struct stat st {};
    const bool gone = ::lstat((folder + file).c_str(), &st) != 0 && errno == ENOENT;
    RecordFolderLock hold;
    if (hold.Take(folder) != RecordFolderLock::Result::Taken) {
        why = UiString("StartupArgs", "另一个 Wardex 正在使用录像文件夹");
        return gone ? 0 : -1;
    }
    OwnFileDeleter deleter(folder);
    if (gone) {
        deleter.Delete({file});  // its events and entry, should they still be there
        return 0;
    }
    switch (deleter.Delete({file})) {
    case OwnFileDeleter::Outcome::Deleted:
    case OwnFileDeleter::Outcome::Gone: return 0;
    case OwnFileDeleter::Outcome::NotOwn:
        why = UiString("StartupArgs", "不是 Wardex 录制的文件，不删除");
        return 1;
    case OwnFileDeleter::Outcome::Changed:
        why = UiString("StartupArgs", "不是普通文件，不删除");
        return 1;
    case OwnFileDeleter::Outcome::Open: why = UiString("StartupArgs", "文件正被其他程序打开"); return -1;
    default: why = UiString("StartupArgs", "无法删除"); return -1;
    }
}
}  // namespace

int DeleteFileProc(std::string path, const std::function<bool(int ms)>& wait, std::string* why)
{
    std::string folder, file, reason;
    if (!SplitOwnFilePath(path, folder, file)) {
        if (why)
            *why = UiString("StartupArgs", "不是 Wardex 的录像或照片，不删除");
        return 1;
    }
    for (;;) {
        const int r = TryDelete(folder, file, reason);
        if (why)
            *why = reason;
        if (r >= 0)
            return r;
        if (!wait)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        else if (wait(1000))
            return 1;
    }
}

int RunDeleteStart(const std::string& path)
{
    // Nothing else of the program runs: no window, no recording, no repair, no instance check
    // (this start must not stand in for the running one).
    // Told to end while still trying: the start ends normally, the file stays.
    bool told = false;
    std::string why;
    const int status = DeleteFileProc(path, [&told](int ms) { return told = ExitSignalArrived(ms); }, &why);
    if (told)
        return 0;
    if (status != 0 && !why.empty())
        std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
    return status;
}

bool StartDeleteFileThread(const std::string& path)
{
    std::thread t;
    if (!TryStartThread(t, [path] { DeleteFileProc(path); }))
        return false;
    t.detach();
    return true;
}
