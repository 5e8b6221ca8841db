// Turns SIGTERM, SIGINT and SIGHUP and the session manager's end-of-session request into one Qt
// signal on the UI thread (self-pipe; the signal handler only writes a byte). Create on the UI thread.
#pragma once
#include <QObject>

class QSocketNotifier;

class CSessionEndWatcher : public QObject {
    Q_OBJECT
public:
    explicit CSessionEndWatcher(QObject* parent = nullptr);
    ~CSessionEndWatcher() override;
    // The last signal number received (0 for the session manager).
    int LastSignal() const { return m_lastSignal; }

signals:
    void sessionEnding();

private:
    void OnReadable();
    QSocketNotifier* m_notifier = nullptr;
    int m_lastSignal = 0;
};
