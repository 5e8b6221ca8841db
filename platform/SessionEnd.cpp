#include "platform/SessionEnd.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
// Written once by InstallExitSignalHandlers before the handlers exist, then only read.
int g_pipe[2] = {-1, -1};

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnSignal(int sig)
{
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    // A full pipe already holds an unread request; the byte can be dropped.
    ssize_t r = write(g_pipe[1], &b, 1);
    (void)r;
    errno = saved;
}
}

bool InstallExitSignalHandlers()
{
    if (g_pipe[0] >= 0)
        return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    g_pipe[0] = fds[0];
    g_pipe[1] = fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigset_t set;
    sigemptyset(&set);
    for (int s : kExitSignals) {
        sigaction(s, &sa, nullptr);
        sigaddset(&set, s);
    }
    // A starter that blocked them must not leave the program deaf to them.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return true;
}

bool ExitSignalArrived(int timeoutMs)
{
    if (g_pipe[0] < 0)
        return false;
    pollfd p {g_pipe[0], POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    // The bytes stay in the pipe for the watcher of the window, should one come.
    return rc > 0 && (p.revents & POLLIN) != 0;
}

CSessionEndWatcher::CSessionEndWatcher(QObject* parent) : QObject(parent)
{
    if (g_pipe[0] >= 0) {
        m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &CSessionEndWatcher::OnReadable);
        // Queued ahead of whatever the owner posts after creating the watcher.
        QMetaObject::invokeMethod(this, &CSessionEndWatcher::OnReadable, Qt::QueuedConnection);
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
            m_lastSignal = 0;
            emit sessionEnding();
        }, Qt::DirectConnection);
    }
}

// The handlers stay: a signal after the watcher has gone is still kept, never fatal.
CSessionEndWatcher::~CSessionEndWatcher() = default;

void CSessionEndWatcher::OnReadable()
{
    unsigned char buf[64];
    ssize_t n;
    bool any = false;
    while ((n = read(g_pipe[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            m_lastSignal = buf[n - 1];
            any = true;
        }
    }
    if (any)
        emit sessionEnding();
}
