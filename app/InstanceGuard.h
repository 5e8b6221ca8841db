// One Wardex per user and profile: a start that finds one running asks it to show its main window
// and ends instead of recording; "delete" starts are exempt. UI thread.
#pragma once
#include <QByteArray>
#include <QPointer>
#include <QStringList>
#include <QTimer>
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

    // Decides at start-up, before the main window exists. True: this process goes on (it is the
    // running instance, or exempt, or the check is impossible). False: it ends with *exitCode,
    // 0 when the running instance was asked to show its window. Texts go to stderr.
    bool Claim(const std::vector<std::string>& args, int* exitCode);
    // Requests of later starts reach this window: "show" takes the notification icon's way back
    // (restore, raise, activate), "state" only reports. Null: the window has gone.
    void Serve(CWardexDlg* dlg);
    // Stops answering and frees the lock (once the recordings are final).
    void Release();

    bool IsPrimary() const;
    const CSingleInstance* Instance() const { return m_instance.get(); }

    // Folder and name of the lock and socket for the current user and profile.
    static std::string RuntimeFolder(std::string* why = nullptr);
    static std::string InstanceKey();
    // "visible=1 minimized=0 keephidden=0" for a window (all 0 without one).
    static QByteArray WindowStateText(const CWardexDlg* dlg);

private:
    QByteArray Answer(const QByteArray& request);

    std::unique_ptr<CSingleInstance> m_instance;
    QPointer<CWardexDlg> m_dlg;
    QTimer m_retry;
};

// Texts of a second start on stderr.
extern const char* const kAlreadyRunningText;
extern const char* const kNoAnswerText;
