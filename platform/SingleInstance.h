// One running instance per lock file: the holder of an advisory lock on it (CFileLock) listens on a
// local socket (QLocalServer) in a private folder of the user and writes that socket's path into
// the lock file, so a later start finds it whatever its own environment says. The running
// instance answers one-line requests on the socket. Create and use on the UI thread (Ask may run
// on any thread that owns the object and has no need for an event loop).
#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;
class CFileLock;

// The user's private runtime folder for `sub`: $XDG_RUNTIME_DIR/sub when XDG_RUNTIME_DIR is an
// absolute folder of this user that nobody else may enter, otherwise (or when that folder cannot
// be written) <temp>/<sub>-<uid>. The folder is created with mode 0700 if missing; an existing one
// must belong to the user, not be a symbolic link and be writable by the user (group/other rights
// are taken away). Empty, with the reason in *why, when no such folder can be had.
std::string UserRuntimeFolder(const std::string& sub, std::string* why = nullptr);

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    enum class AskResult { Answered, NoAnswer };
    // Answers one request line (without the line end) with one reply line.
    using Handler = std::function<QByteArray(const QByteArray& request)>;

    // The lock file may lie anywhere the user can write; the socket's folder must be private to
    // the user (see UserRuntimeFolder).
    CSingleInstance(const std::string& lockPath, const std::string& socketPath, QObject* parent);
    // Lock and socket in one private folder: <folder>/<key>.lock and <folder>/<key>.sock.
    CSingleInstance(const std::string& folder, const std::string& key);
    ~CSingleInstance() override;

    // Takes the lock without waiting (the system frees the lock of a process that has ended).
    // Holding the lock, removes a socket file left by a killed instance, listens and writes the
    // socket's path into the lock file. True when this object now holds the lock (also if
    // listening failed; see Listening()). A lock file that cannot be made or locked is Failed,
    // with the reason in *why.
    enum class Claim { Primary, Held, Failed };
    Claim TryClaim(std::string* why = nullptr);
    bool TryBecomePrimary() { return TryClaim() == Claim::Primary; }
    bool IsPrimary() const { return m_primary; }
    bool Listening() const;
    // Stops answering and frees the lock (also done by the destructor).
    void Release();

    // Handler for requests of other starts; without one every request is answered "busy".
    void SetHandler(Handler h) { m_handler = std::move(h); }

    // Sends one request line to the running instance (at the socket its lock file names, else at
    // this object's socket path) and waits up to timeoutMs for its reply; stop, when given, is
    // asked every 100 ms and ends the wait early with NoAnswer when true.
    AskResult Ask(const QByteArray& request, QByteArray* reply, int timeoutMs,
                  const std::function<bool()>& stop = {}) const;

    const QString& LockPath() const { return m_lockPath; }
    const QString& SocketPath() const { return m_socketPath; }

private:
    void OnNewConnection();
    void OnReadable(QLocalSocket* s);

    QString m_lockPath;
    QString m_socketPath;
    std::unique_ptr<CFileLock> m_lock;
    QLocalServer* m_server = nullptr;
    Handler m_handler;
    bool m_primary = false;
};
