#include "platform/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxLine = 256;

// Creates `path` with mode 0700 if missing and checks that it is this user's own folder that only
// the user may enter.
bool MakePrivateFolder(const std::string& path, std::string* why)
{
    auto fail = [&](const std::string& text) {
        if (why)
            *why = path + ": " + text;
        return false;
    };
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(std::strerror(errno));
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return fail("not a folder");
    if (st.st_uid != geteuid())
        return fail("belongs to another user");
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return fail(std::strerror(errno));
    return true;
}

// XDG_RUNTIME_DIR only when it is fit for private sockets: absolute, owned by the user,
// no rights for anybody else.
bool UsableRuntimeDir(const char* dir)
{
    if (!dir || *dir != '/')
        return false;
    struct stat st {};
    return stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string UserRuntimeFolder(const std::string& sub, std::string* why)
{
    std::string folder;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); UsableRuntimeDir(x)) {
        folder = std::string(x) + "/" + sub;
    } else {
        std::string tmp = QDir::tempPath().toStdString();
        folder = tmp + "/" + sub + "-" + std::to_string(geteuid());
    }
    if (!MakePrivateFolder(folder, why))
        return {};
    return folder;
}

CSingleInstance::CSingleInstance(const std::string& folder, const std::string& key, QObject* parent)
    : QObject(parent),
      m_lockPath(QString::fromStdString(folder + "/" + key + ".lock")),
      m_socketPath(QString::fromStdString(folder + "/" + key + ".sock"))
{
}

CSingleInstance::~CSingleInstance() { Release(); }

bool CSingleInstance::TryBecomePrimary()
{
    if (m_primary)
        return true;
    if (!m_lock) {
        m_lock = std::make_unique<QLockFile>(m_lockPath);
        // A running instance keeps its lock however long it runs: only a lock whose process is
        // gone counts as stale.
        m_lock->setStaleLockTime(0);
    }
    if (!m_lock->tryLock(0))
        return false;
    m_primary = true;
    // Holding the lock, any socket file left here belongs to a killed instance.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
    if (!m_server->listen(m_socketPath)) {
        delete m_server;
        m_server = nullptr;
    }
    return true;
}

bool CSingleInstance::Listening() const { return m_server && m_server->isListening(); }

void CSingleInstance::Release()
{
    if (m_server) {
        m_server->close();  // removes the socket file
        delete m_server;
        m_server = nullptr;
    }
    if (m_lock && m_primary)
        m_lock->unlock();
    m_primary = false;
}

void CSingleInstance::OnNewConnection()
{
    while (QLocalSocket* s = m_server ? m_server->nextPendingConnection() : nullptr) {
        // The folder is the user's own; still, answer nobody but the user's processes.
        ucred cred {};
        socklen_t len = sizeof cred;
        if (getsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            cred.uid != geteuid()) {
            s->abort();
            s->deleteLater();
            continue;
        }
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s] { OnReadable(s); });
        // A client that sends no request in time is dropped.
        QTimer::singleShot(10000, s, [s] { s->abort(); });
        if (s->canReadLine())
            OnReadable(s);
    }
}

void CSingleInstance::OnReadable(QLocalSocket* s)
{
    if (!s->canReadLine()) {
        if (s->bytesAvailable() > kMaxLine)
            s->abort();
        return;
    }
    QByteArray request = s->readLine(kMaxLine + 1).trimmed();
    // The handler may show windows; the socket may be gone when it returns.
    QPointer<QLocalSocket> guard(s);
    QByteArray reply = m_handler ? m_handler(request) : QByteArray("busy");
    if (!guard)
        return;
    s->write(reply + "\n");
    s->flush();
    s->disconnectFromServer();
}

CSingleInstance::AskResult CSingleInstance::Ask(const QByteArray& request, QByteArray* reply, int timeoutMs) const
{
    QLocalSocket s;
    s.connectToServer(m_socketPath);
    if (!s.waitForConnected(std::min(timeoutMs, 2000)))
        return AskResult::NoAnswer;
    QElapsedTimer t;
    t.start();
    s.write(request + "\n");
    if (!s.waitForBytesWritten(timeoutMs))
        return AskResult::NoAnswer;
    while (!s.canReadLine()) {
        qint64 left = timeoutMs - t.elapsed();
        if (left <= 0 || !s.waitForReadyRead(static_cast<int>(left)))
            return AskResult::NoAnswer;
    }
    if (reply)
        *reply = s.readLine(kMaxLine + 1).trimmed();
    return AskResult::Answered;
}
