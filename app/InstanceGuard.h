// One Wardex per profile: a start that finds one running asks it to show its main window and ends
// instead of recording. The profile is the file itself (symbolic links resolved), whatever the
// environment of the start; a lock file beside it says who runs. UI thread.
#pragma once
#include <QByteArray>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

class CSingleInstance;
class CWardexDlg;
class QWidget;

class CInstanceGuard {
public:
    CInstanceGuard();
    ~CInstanceGuard();
    CInstanceGuard(const CInstanceGuard&) = delete;
    CInstanceGuard& operator=(const CInstanceGuard&) = delete;

    // Decides at start-up, before the main window exists. True: this process goes on as the
    // running instance. False: it ends with *exitCode: 0 when the running instance was asked to
    // show its window or an exit signal came while waiting, 1 when the running instance does not
    // answer or no lock can be had (then nobody could tell whether another one records). A
    // running instance that is closing is waited for, as long as it says so; this start then
    // goes on in its place. Texts go to stderr.
    bool Claim(const std::vector<std::string>& args, int* exitCode);
    // Requests of later starts reach this window: "show" takes the notification icon's way back
    // (restore, raise, activate) and answers "shown", or "closing" once the window's exit has
    // begun; "state" only reports. Null: the window has gone.
    void Serve(CWardexDlg* dlg);
    // Stops answering and frees the lock (once the recordings are final).
    void Release();

    bool IsPrimary() const;
    const CSingleInstance* Instance() const { return m_instance.get(); }

    // The profile file with every symbolic link resolved (its folder is made when missing).
    static std::string CanonicalProfilePath();
    // The lock file beside the profile, and the folder and name of the socket.
    static std::string LockPath();
    static std::string RuntimeFolder(std::string* why = nullptr);
    static std::string InstanceKey();
    // An instance object for the current profile, to ask the running one (tests, tools).
    static std::unique_ptr<CSingleInstance> Client();
    // "visible=1 minimized=0 keephidden=0" for a window (all 0 without one).
    static QByteArray WindowStateText(const CWardexDlg* dlg);

private:
    QByteArray Answer(const QByteArray& request);

    std::unique_ptr<CSingleInstance> m_instance;
    bool TakeFallbackLock(const std::string& folder, const std::string& socketPath, std::string* why);
    bool WaitForTheRunningOne(int* exitCode);

    QPointer<CWardexDlg> m_dlg;
    bool m_served = false;  // a window was handed over: without one now, it has ended
};

// Texts of a second start on stderr.
extern const char* const kAlreadyRunningText;
extern const char* const kNoAnswerText;
extern const char* const kClosingText;
extern const char* const kNoGuardText;
