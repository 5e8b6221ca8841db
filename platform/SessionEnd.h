// Turns SIGTERM, SIGINT and SIGHUP and the session manager's end-of-session request into one Qt
// signal on the UI thread (self-pipe; the signal handler only writes a byte).
// InstallExitSignalHandlers: main thread, first thing in main. CSessionEndWatcher: UI thread.
#pragma once
#include <QObject>

class QSocketNotifier;

// Catches SIGTERM, SIGINT and SIGHUP for the rest of the process: each one arriving from now on
// is kept as a byte in a pipe until a CSessionEndWatcher reads it, and none ends the process by
// itself any more. Unblocks the three signals, so one that is already pending arrives at once
// and is kept too. Call before anything else starts (no other thread exists yet); later calls
// do nothing. False when the pipe cannot be made (the signals then keep their default action).
bool InstallExitSignalHandlers();

// Waits up to timeoutMs for one of those signals; true when one has arrived (now or earlier) and
// has not been read by a watcher yet. For code that runs before the event loop and has to end
// at once on a signal. False at once without handlers. Any thread.
bool ExitSignalArrived(int timeoutMs);

class CSessionEndWatcher : public QObject {
    Q_OBJECT
public:
    // Signals kept before the watcher existed are reported as soon as the event loop runs.
    explicit CSessionEndWatcher(QObject* parent = nullptr);
    ~CSessionEndWatcher() override;
    // The last signal number received (0 for the session manager).
    int LastSignal() const { return m_lastSignal; }

signals:
    // Once for every batch of signals read, and for every session manager request.
    void sessionEnding();

private:
    void OnReadable();
    QSocketNotifier* m_notifier = nullptr;
    int m_lastSignal = 0;
};
