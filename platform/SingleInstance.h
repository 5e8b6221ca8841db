// One running instance per key: a lock file (QLockFile) and a local socket (QLocalServer) in a
// private folder of the user. The running instance answers one-line requests on the socket; a
// later start asks it over the same socket. Create and use on the UI thread (Ask may run on any
// thread that owns the object and has no need for an event loop).
#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// The user's private runtime folder for `sub`: $XDG_RUNTIME_DIR/sub when XDG_RUNTIME_DIR is an
// absolute folder of this user that nobody else may enter, otherwise <temp>/<sub>-<uid>. The
// folder is created with mode 0700 if missing; an existing one must belong to the user and not be
// a symbolic link (group/other rights are taken away). Empty, with the reason in *why, when no
// such folder can be had.
std::string UserRuntimeFolder(const std::string& sub, std::string* why = nullptr);

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    enum class AskResult { Answered, NoAnswer };
    // Answers one request line (without the line end) with one reply line.
    using Handler = std::function<QByteArray(const QByteArray& request)>;

    // `folder` must be private to the user (see UserRuntimeFolder); files are <folder>/<key>.lock
    // and <folder>/<key>.sock.
    CSingleInstance(const std::string& folder, const std::string& key, QObject* parent = nullptr);
    ~CSingleInstance() override;

    // Takes the lock without waiting; a lock left by a process that no longer runs is taken over.
    // Holding the lock, removes a socket file left by a killed instance and listens. True when
    // this process now holds the lock (also if listening failed; see Listening()).
    bool TryBecomePrimary();
    bool IsPrimary() const { return m_primary; }
    bool Listening() const;
    // Stops answering and frees the lock (also done by the destructor).
    void Release();

    // Handler for requests of other starts; without one every request is answered "busy".
    void SetHandler(Handler h) { m_handler = std::move(h); }

    // Sends one request line to the running instance and waits up to timeoutMs for its reply.
    AskResult Ask(const QByteArray& request, QByteArray* reply, int timeoutMs) const;

    const QString& LockPath() const { return m_lockPath; }
    const QString& SocketPath() const { return m_socketPath; }

private:
    void OnNewConnection();
    void OnReadable(QLocalSocket* s);

    QString m_lockPath;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    Handler m_handler;
    bool m_primary = false;
};
