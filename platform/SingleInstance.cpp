/*
 * Only one process per lock file becomes primary: it holds the lock, removes any stale socket
 * file, listens on a local socket open only to the user and writes that socket's path into the
 * lock file. Other starts call Ask, which reads that path, sends one request line and waits for
 * one reply line. On the primary side, every connection is checked for the peer's user id, given
 * ten seconds to send a line, and answered once through the handler before it is disconnected.
 * UserRuntimeFolder picks a private folder for these files, trying XDG_RUNTIME_DIR before a
 * per-user folder under the temp path.
 */
#include "platform/SingleInstance.h"

#include "platform/FileLock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Bound on one line: a pending partial line longer than this aborts the connection, and each
// readLine is limited with it.
constexpr qint64 kMaxLine = 256;

// Creates `path` with mode 0700 if missing and checks that it is this user's own folder that only
// the user may enter.
bool MakePrivateFolder(const std::string& path, std::string* why)
{
    // Puts the path and the reason into *why when asked, and returns false so that each check can
    // end with return fail(...).
    auto fail = [&](const std::string& text) {
        if (why)
            *why = path + ": " + text;
        return false;
    };
    // An existing folder is accepted here and then judged by the checks below; any other mkdir
    // error ends the attempt.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(std::strerror(errno));
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path fails the folder test below.
    if (lstat(path.c_str(), &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return fail("not a folder");
    if (st.st_uid != geteuid())
        return fail("belongs to another user");
    // Open rights on the user's own folder are taken away rather than refused, e.g. mode 0755
    // becomes 0700.
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return fail(std::strerror(errno));
    return true;
}

// XDG_RUNTIME_DIR only when it is fit for private sockets: absolute, owned by the user,
// no rights for anybody else.
bool UsableRuntimeDir(const char* dir)
{
    // An unset variable (null) or a relative path is never used.
    if (!dir || *dir != '/')
        return false;
    struct stat st {};
    return stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string UserRuntimeFolder(const std::string& sub, std::string* why)
{
    std::vector<std::string> candidates;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); UsableRuntimeDir(x))
        candidates.push_back(std::string(x) + "/" + sub);
    // Always the last candidate; the uid suffix keeps users apart in a shared temp folder, e.g.
    // sub "app" and uid 1000 give <temp>/app-1000.
    candidates.push_back(QDir::tempPath().toStdString() + "/" + sub + "-" + std::to_string(geteuid()));
    std::string reasons;
    for (const std::string& folder : candidates) {
        std::string reason;
        if (MakePrivateFolder(folder, &reason)) {
            // The checks above do not prove write rights, since a folder of mode 0500 passes them;
            // a folder that fails here counts as a failed candidate.
            if (access(folder.c_str(), W_OK | X_OK) == 0)
                return folder;
            reason = folder + ": " + std::strerror(errno);
        }
        // Reasons of every failed candidate are joined with "; " in the order they were tried.
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    if (why)
        *why = reasons;
    return {};
}

CSingleInstance::CSingleInstance(const std::string& lockPath, const std::string& socketPath, QObject* parent)
    : QObject(parent), m_lockPath(QString::fromStdString(lockPath)), m_socketPath(QString::fromStdString(socketPath))
{
}

CSingleInstance::CSingleInstance(const std::string& folder, const std::string& key)
    : CSingleInstance(folder + "/" + key + ".lock", folder + "/" + key + ".sock", nullptr)
{
}

CSingleInstance::~CSingleInstance() { Release(); }

CSingleInstance::Claim CSingleInstance::TryClaim(std::string* why)
{
    // A repeated call keeps the existing claim and does not lock again.
    if (m_primary)
        return Claim::Primary;
    // Made on the first call and kept, so a retry after Held uses the same CFileLock.
    if (!m_lock)
        m_lock = std::make_unique<CFileLock>(m_lockPath.toStdString());
    switch (m_lock->TryLock(why)) {
    case CFileLock::Result::Held: return Claim::Held;
    case CFileLock::Result::Failed: return Claim::Failed;
    case CFileLock::Result::Taken: break;
    }
    m_primary = true;
    // Holding the lock, any socket file left here belongs to a killed instance.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
    // When listening fails the object stays primary and keeps the lock but has no server;
    // Listening() then reports false.
    if (!m_server->listen(m_socketPath)) {
        delete m_server;
        m_server = nullptr;
    } else {
        // The path followed by a line end is what Ask looks for in the lock file.
        m_lock->WriteContent(m_socketPath.toStdString() + "\n");
    }
    return Claim::Primary;
}

bool CSingleInstance::Listening() const { return m_server && m_server->isListening(); }

void CSingleInstance::Release()
{
    if (m_server) {
        m_server->close();  // removes the socket file
        delete m_server;
        m_server = nullptr;
    }
    // Only the primary holds the lock, so only it releases it; m_lock is kept, so a later TryClaim
    // can lock again.
    if (m_lock && m_primary)
        m_lock->Release(true);
    m_primary = false;
}

void CSingleInstance::OnNewConnection()
{
    // Takes every pending connection; stops at once when the server has been released.
    while (QLocalSocket* s = m_server ? m_server->nextPendingConnection() : nullptr) {
        // The folder is the user's own; still, answer nobody but the user's processes.
        ucred cred {};
        socklen_t len = sizeof cred;
        // SO_PEERCRED gives the peer's user id; a failed query counts the same as another user.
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
        // A line may already be buffered before the readyRead connection existed, so it is served
        // now.
        if (s->canReadLine())
            OnReadable(s);
    }
}

void CSingleInstance::OnReadable(QLocalSocket* s)
{
    // A partial line waits for more data unless the buffered bytes already exceed kMaxLine.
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
    // One request per connection: after the reply the socket is closed, and the disconnected
    // signal deletes it.
    s->disconnectFromServer();
}

CSingleInstance::AskResult CSingleInstance::Ask(const QByteArray& request, QByteArray* reply, int timeoutMs,
                                                const std::function<bool()>& stop) const
{
    // The holder's own socket, wherever its environment put it.
    QString socketPath = m_socketPath;
    const std::string named = CFileLock::ReadContent(m_lockPath.toStdString());
    // Uses the lock file's first line only when it is a non-empty absolute path, e.g.
    // "/run/user/1000/app/x.sock\n"; anything else leaves this object's own socket path.
    if (const size_t end = named.find('\n'); end != std::string::npos && end > 0 && named[0] == '/')
        socketPath = QString::fromStdString(named.substr(0, end));
    QLocalSocket s;
    s.connectToServer(socketPath);
    // Connecting waits at most two seconds, even with a longer timeoutMs.
    if (!s.waitForConnected(std::min(timeoutMs, 2000)))
        return AskResult::NoAnswer;
    // The timeout for sending and for the reply counts from here, after the connection stands.
    QElapsedTimer t;
    t.start();
    s.write(request + "\n");
    if (!s.waitForBytesWritten(timeoutMs))
        return AskResult::NoAnswer;
    while (!s.canReadLine()) {
        if (stop && stop())
            return AskResult::NoAnswer;
        qint64 left = timeoutMs - t.elapsed();
        if (left <= 0)
            return AskResult::NoAnswer;
        // Waits in slices of at most 100 ms so that stop is checked; a slice that ends with the
        // peer disconnected and no full line gives NoAnswer.
        if (!s.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 100))) &&
            s.state() != QLocalSocket::ConnectedState)
            return AskResult::NoAnswer;
    }
    if (reply)
        *reply = s.readLine(kMaxLine + 1).trimmed();
    return AskResult::Answered;
}
