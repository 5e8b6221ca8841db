#include "app/StartupArgs.h"

#include "platform/ThreadStart.h"

#include <cerrno>
#include <thread>
#include <unistd.h>

StartupArgs ParseStartupArgs(const QStringList& args)
{
    StartupArgs r;
    if (args.size() >= 3 && args[1].compare("delete", Qt::CaseInsensitive) == 0) {
        r.deleteFile = true;
        r.deletePath = args[2].toStdString();
        return r;
    }
    if (args.size() >= 2 && args[1].compare("/auto", Qt::CaseInsensitive) == 0)
        r.autoStart = true;
    return r;
}

int DeleteFileProc(std::string path)
{
    for (;;) {
        if (unlink(path.c_str()) == 0)
            return 0;
        if (access(path.c_str(), F_OK) != 0 && errno == ENOENT)
            return 0;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

bool StartDeleteFileThread(const std::string& path)
{
    std::thread t;
    if (!TryStartThread(t, [path] { DeleteFileProc(path); }))
        return false;
    t.detach();
    return true;
}
