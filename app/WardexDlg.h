// The main window: menu, toolbar, status bar, preview area, notification icon, commands and the
// exit sequence. It hosts the monitoring engine. UI thread only (other threads send or post
// window messages through CMessageTarget).
#pragma once
#include "media/RecordingRepair.h"
#include "app/AnchorLayout.h"
#include "engine/MonitorEngine.h"
#include "online/UpdateCheck.h"
#include "engine/StorageRules.h"
#include "platform/StatusBarCtrl.h"
#include "platform/WindowMessages.h"

#include <QEventLoop>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QString>
#include <map>
#include <string>
#include <vector>

class CPreviewCell;
class QAction;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QToolBar;
class CSessionEndWatcher;

class CWardexDlg : public QWidget,
                   public CMessageTarget,
                   public EngineReports,
                   public UpdateCheckReports,
                   public CMonitorEngine {
    Q_OBJECT
public:
    // args: the program's arguments as the bytes the system passed, args[0] the program path.
    explicit CWardexDlg(const std::vector<std::string>& args = {}, QWidget* parent = nullptr);
    ~CWardexDlg() override;

    // Shows the window and runs until it is closed; returns 1 (OK) or 2 (Cancel).
    int DoModal();
    // Builds the window without running it (DoModal calls this first).
    bool OnInitDialog();

    LRESULT WindowProc(unsigned msg, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(int id);

    // Once the exit sequence has begun, a further exit request (exit command, close box, signal,
    // session end) is absorbed: the exit already under way finishes and ends the window.
    void OnOK();
    void OnCancel();
    // The close box or Alt+F4: while a run is on, asks first (or does what the user chose to be
    // asked no more). Returns true when the window is to close.
    bool OnCloseBox();
    enum class CloseChoice { ExitAndStop, ToTray, Cancel };
    struct CloseAnswer {
        CloseChoice choice = CloseChoice::Cancel;
        bool dontAskAgain = false;
    };
    // The question of the close box goes through this, so tests can answer it.
    static CloseAnswer (*s_askClose)(QWidget* parent);
    // The stored answer of the close box ("main"/"onclose"): 0 ask, 1 exit, 2 notification area.
    static constexpr const char* kCloseKey = "onclose";
    void OnExit() { OnCancel(); }
    bool OnQueryEndSession();
    void PrepareExit();
    // Stops the run and waits for its end, serving its reports; a launcher still in a camera open
    // kAbandonAfterMs after the stop request is left behind once no camera records (see
    // AbandonStuckRun).
    void StopRunAndWait();
    static constexpr qint64 kAbandonAfterMs = 3000;
    // From the start of the exit sequence on, no command, start request or update box runs.
    bool ExitBegun() const { return m_exitBegun; }
    void OnTopMost();
    void OnNotifyIcon(WPARAM wParam, LPARAM lParam);
    // Shows, restores and raises the window and ends keep-hidden (the way back from the icon).
    void RestoreFromTray();
    void OnOpenRecordFolder();
    void OnMinimizeToTray();
    void OnSize();
    void WinHelp();

    // Runs the update handlers of one menu, as before it opens.
    void OnInitMenuPopup(QMenu* menu);
    void OnUpdateStart(QAction* item);
    void OnUpdateTopMost(QAction* item);

    QAction* MenuAction(int id) const;
    QAction* ToolAction(int id) const;
    QWidget* ClientArea() const { return m_client; }
    QWidget* Preview() const { return m_wndPreview; }
    QToolBar* ToolBar() const { return m_wndToolBar; }
    QMenuBar* MenuBar() const { return m_menuBar; }
    CStatusBarCtrl* StatusBar() const { return m_wndStatusBar; }
    bool TrayIconVisible() const;
    // The notification icon's context menu (exists from OnInitDialog on, also without an icon).
    QMenu* TrayMenu() const { return m_trayMenu; }
    bool Ended() const { return m_endCode != 0; }
    int EndCode() const { return m_endCode; }

    int m_bKeepHidden = 0;
    bool m_bHiddenFallback = false;  // keep-hidden without a notification area: minimised instead
    QIcon m_hIcon;
    AnchorLayout m_layout;

    // The notification area is looked up through this, so tests can pretend to have one.
    static bool (*s_trayAvailable)();

    // While the window is to stay hidden, every attempt to show it leaves it hidden.
    void setVisible(bool visible) override;
    // Tells the engine whether the preview can be seen: not while the window is hidden (in the
    // notification area), minimised, or not exposed (fully covered, where the window system says
    // so). Runs on every change of these. UI thread.
    void RefreshPreviewShown();

    // The status-bar panes of the recording state and of the record folder's free space; no
    // other text goes there.
    static constexpr int kStatePane = 2;
    static constexpr int kFreeSpacePane = 3;
    // Whether the window shows the recording state now ("录像中": a camera of the run records).
    bool ShowsRecording() const { return m_stateRecording; }
    int RecordingCameras() const { return m_stateCameras; }
    // Why a camera of the run cannot record now (the disk is full, ...); empty when none.
    QString RecordingFault() const { return m_stateReason; }
    // One line of the state pane's tool tip: "#N name：why" for a camera of the run that does not
    // record (its recording notice, no signal and its reason, or still opening). UI thread.
    static QString NotRecordingLine(const CameraChannel& ch);
    QSystemTrayIcon* TrayIcon() const { return m_tray; }
    // A camera of the run stopped delivering pictures (the preview cells report it; the engine may
    // call this too). While the window is hidden the icon says so once, and again for the same
    // camera only after kLostNoticeGapMs. UI thread.
    void OnCameraLost(int number, const QString& name);
    static constexpr qint64 kLostNoticeGapMs = 10 * 60 * 1000;
    // How long the start notice waits for the cameras that have not recorded yet.
    static constexpr qint64 kStartNoticeWaitMs = 10 * 1000;
    // The notification area's balloons go through this, so tests can catch them.
    static void (*s_showMessage)(QSystemTrayIcon* icon, const QString& title, const QString& text);
    // The same for balloons with a picture (an event's thumbnail), where the server shows one.
    static void (*s_showPictureMessage)(QSystemTrayIcon* icon, const QString& title, const QString& text,
                                        const QIcon& picture);
    // An event of the run began or ended: a line on stderr as it begins, the camera's cell mark
    // while it sees motion, the icon's tool tip, and, while the window is hidden, a balloon (one
    // per camera within kEventNoticeGapMs). UI thread.
    void OnEngineEvent(const EngineEvent& event);
    static constexpr qint64 kEventNoticeGapMs = 60 * 1000;
    // The tool tip's line about the last event; empty before the first.
    QString LastEventText() const { return m_lastEventText; }
    // The event database's state changed (EngineReports::EventStoreChanged): the state goes into
    // the free-space pane's tool tip, a notice into status pane 1 and a notification. UI thread.
    void OnEventStoreChanged(const QString& state, const QString& notice);
    QString EventStoreState() const { return m_eventStoreState; }
    // Reads the state of the run and shows it in the state pane, the title and the icon. UI thread.
    void RefreshRecordingState();
    // Shows the free space of the record folder's file system in its pane. UI thread.
    void RefreshFreeSpace();
    // Starts a pass of the storage rules (days and total kept) on the record folder, unless one
    // runs; its result goes to status pane 1 when it deleted something (else, when announce, to
    // stderr as the panes' echo does) and to the free-space pane's tool tip. False when no pass was started.
    bool ApplyStorageRules(bool announce);
    bool StoragePassRunning() const { return m_storage.IsRunning(); }
    void WaitStoragePass() { m_storage.Wait(); }
    static constexpr int kStorageIntervalMs = 60 * 1000;
    // The menu of a camera's preview cell (null when the cell shows no camera of the run), which
    // a right click on the cell opens.
    QMenu* CellMenu(CPreviewCell* cell);
    // A double-click on a cell, or its menu's command: that camera alone over the preview area,
    // or, while one is shown alone, every camera again (as F11 does). Recording is not touched.
    void ToggleCellAlone(CPreviewCell* cell);
    // Lets the user draw the ignore zones of camera `number` over its live picture; stores them
    // and hands them to its running detector. True when new zones were stored.
    bool EditIgnoreZones(int number);

protected:
    QWidget* PreviewArea() override { return m_wndPreview; }
    void StartMonitoringRequested() override { PostMessage(WM_START_MONITORING); }

    // What the engine and the update check report (EngineReports, UpdateCheckReports).
    void StatusText(const QString& text) override;
    void RunStateText(const QString& text) override;
    void ChannelStopped(CameraChannel* channel) override;
    void CameraSignal(int number, const QString& name, bool lost) override;
    void RecordingChanged() override;
    void EventFound(const EngineEvent& event) override;
    void EventStoreChanged(const QString& state, const QString& notice) override;
    void UpdateStatus(const QString& text) override;
    // The first status pane's text and tool tip (empty: none). Any thread.
    void SetFirstPane(const QString& text, const QString& tip);
    void UpdateChecked(uintptr_t result) override;
    void EnableStartButton(bool enable) override;
    void SetEngineTimer(bool on) override;
    QWidget* DialogParent() override { return this; }
    void RepaintNow() override;

    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    bool event(QEvent* e) override;

private:
    void CreateControls();
    void OnPreviewContextMenu(const QPoint& pos);
    // Restores the stored size and maximised state, centred and kept on a screen.
    void RestoreWindowRect(int chromeHeight);
    void StoreWindowRect();
    bool CreateToolBar();
    void CreateMenu();
    void CreateTrayMenu();
    void AddNotifyIcon();
    void RemoveNotifyIcon();
    void EndDialog(int code);
    void ShowTrayMessage(const QString& text);
    void ApplyTrayState();

    QMenuBar* m_menuBar = nullptr;
    QWidget* m_client = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    CStatusBarCtrl* m_wndStatusBar = nullptr;
    QWidget* m_wndPreview = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
    CSessionEndWatcher* m_sessionWatcher = nullptr;
    QTimer m_engineTimer;
    QTimer m_stateTimer;          // reads the run's recording state while a run is on
    bool m_runActive = false;     // a run (its segments one run) is on, as last seen
    bool m_startNoticeDue = false;
    qint64 m_startNoticeSinceMs = 0;
    bool m_stateRecording = false;
    int m_stateCameras = 0;
    QString m_stateReason;          // why a camera of the run cannot record now (empty: none)
    QString m_stateTip;             // the state pane's tool tip: the cameras not recording, and why
    qint64 m_faultNoticedMs = -1;   // steady ms of the last notice of it
    QIcon m_recordingIcon;
    std::map<int, qint64> m_lostNoticed;  // camera number -> steady ms of its last notice
    std::map<int, qint64> m_eventNoticed;  // camera number -> steady ms of its last event balloon
    QString m_lastEventText;
    std::map<int, QAction*> m_menuActions;
    std::map<int, QAction*> m_toolActions;
    QEventLoop* m_modalLoop = nullptr;
    int m_endCode = 0;
    bool m_initialised = false;
    bool m_exitBegun = false;
    bool m_startMaximized = false;
    int m_statusPane0Width = 150;
    // Width the status bar needs to show its fixed panes and pane 1's start-up text whole.
    int StatusBarNeed() const;  // the window was maximised when the program last ended
    std::string m_deleteFailedPath;  // the "delete" switch's file, when it could not be deleted
    // Repair of the recordings a crashed run left without index; runs once, from the start-up.
    void StartRepairPass(const std::string& chosenFolder);
    std::unique_ptr<RecordingRepairer> m_repairer;
    StorageKeeper m_storage;
    QTimer m_storageTimer;
    void OnStoragePassDone(const StoragePassResult& result, bool announce);
    // The free-space pane's tool tip: the space used, then the event database's state.
    void ApplyFreeSpaceTip();
    QString m_usageTip;
    QString m_eventStoreState;
};

extern CWardexDlg* g_pMainDlg;
extern std::string g_strProgramFolder;
