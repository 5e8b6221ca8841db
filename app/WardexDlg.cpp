#include "app/WardexDlg.h"

#include "app/CommandIds.h"
#include "app/FolderOpener.h"
#include "app/Icons.h"
#include "app/MainWindowLinks.h"
#include "app/PlayerDlg.h"
#include "options/OptionsDlg.h"
#include "settings/RecordFolder.h"
#include "settings/RecordFolderLock.h"
#include "settings/SettingsStore.h"
#include "app/StartupArgs.h"
#include "devices/PreviewCell.h"
#include "engine/FreeSpace.h"
#include "media/EventStore.h"
#include "engine/SegmentLength.h"
#include "platform/SessionEnd.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <cerrno>
#include <filesystem>
#include <unistd.h>

CWardexDlg* g_pMainDlg = nullptr;
std::string g_strProgramFolder;

CWardexDlg::CWardexDlg(const std::vector<std::string>& args, QWidget* parent)
    : QWidget(parent, Qt::Window), CMessageTarget(this), CMonitorEngine(static_cast<EngineReports&>(*this))
{
    setObjectName("102");
    m_hIcon = ProgramIcon();
    g_strProgramFolder = SettingsStore::GetProgramFolder();
    g_pMainDlg = this;
    m_bKeepHidden = 0;
    m_bAutoStart = 0;
    m_bIdle = 1;
    StartupArgs a = ParseStartupArgs(args);
    if (a.deleteFile) {
        // Without a thread (a process limit) one attempt is made at once; a file that stays is
        // named in the status bar.
        if (!StartDeleteFileThread(a.deletePath) && DeleteFileProc(a.deletePath, [](int) { return true; }) != 0)
            m_deleteFailedPath = a.deletePath;
    }
    else if (a.autoStart)
        m_bAutoStart = 1;
    m_engineTimer.setInterval(EngineTimerIntervalMs());
    connect(&m_engineTimer, &QTimer::timeout, this, [this] {
        OnEngineTimer(1);
        RefreshFreeSpace();
    });
    m_stateTimer.setInterval(1000);
    connect(&m_stateTimer, &QTimer::timeout, this, [this] { RefreshRecordingState(); });
    // F1 in any of the program's windows, the dialogs over the main window included.
    qApp->installEventFilter(this);
}

CWardexDlg::~CWardexDlg()
{
    // A run still going ends first: its threads report to this window while they stop, and the
    // engine waits for them.
    if (!m_exitBegun)
        StopRunAndWait();
    // Update checks report to this window: they end before it goes (showing nothing more).
    BlockOnlineLaunches(true);
    FinishOnlineLinks();
    m_storage.Stop();
    m_repairer.reset();
    if (qApp)
        qApp->removeEventFilter(this);
    RemoveNotifyIcon();
    if (g_pMainDlg == this)
        g_pMainDlg = nullptr;
    SetMainStatusBar(nullptr);
}

bool CWardexDlg::OnInitDialog()
{
    if (m_initialised)
        return true;
    m_initialised = true;
    setWindowIcon(m_hIcon);
    m_bKeepHidden = theSettings.hide != 0 ? 1 : 0;
    // Without a notification area a hidden window could never come back: start minimised.
    if (m_bKeepHidden && !s_trayAvailable()) {
        m_bKeepHidden = 0;
        m_bHiddenFallback = true;
    }
    CreateControls();
    // A new main window may open pages again (the process has one; tests build several).
    BlockOnlineLaunches(false);
    // Before the start request: an end signal that came during start-up is acted on first.
    m_sessionWatcher = new CSessionEndWatcher(this);
    connect(m_sessionWatcher, &CSessionEndWatcher::sessionEnding, this, [this] { OnQueryEndSession(); });
    PostMessage(WM_START_MONITORING, 0, 0);
    SetOnlineParent(this);
    // The quiet check at start only when the options ask for it (they do unless turned off).
    if (COptionsDlg::CheckUpdateAtStart()) {
        if (g_pStatusBar)
            g_pStatusBar->SetText(0, tr("正在检查是否有最新版本……"));
        StartQuietUpdateCheck(this);
    }
    setWindowFlag(Qt::WindowStaysOnTopHint, theSettings.topmost != 0);

    // A folder never chosen becomes the default one. A chosen folder that is missing (a disk
    // not mounted yet) or cannot be written stays the setting: the default stands in for now.
    const std::string chosen = theSettings.GetString("main", "savepath");
    SaveFolderChoice choice = ChooseSaveFolder(chosen);
    m_strSaveFolder = choice.folder;
    if (choice.firstChoice) {
        theSettings.SetSavePath(m_strSaveFolder);
        // The first run must record where the profile now points, not below the program folder.
        theSettings.savepath = m_strSaveFolder;
    }
    QString text = tr("视频保存文件夹：") + QString::fromStdString(m_strSaveFolder);
    if (choice.fallback)
        text = tr("录像文件夹不可用（%1：%2），本次录像保存到：%3")
                   .arg(QString::fromStdString(AbsoluteRecordFolder(chosen)), QString::fromStdString(choice.reason),
                        QString::fromStdString(m_strSaveFolder));
    if (!m_deleteFailedPath.empty())
        text += tr("；无法启动删除线程，文件未删除：") + QString::fromStdString(m_deleteFailedPath);
    if (m_bHiddenFallback)
        text += tr("（桌面没有通知区域，窗口已最小化而不是隐藏）");
    if (const std::string copy = theSettings.ProfileBackupPath(); !copy.empty())
        text += tr("（设置文件有损坏，能读出的设置已保留，原文件已备份为：%1）").arg(QString::fromStdString(copy));
    if (g_pStatusBar)
        g_pStatusBar->SetText(1, text);
    CreateTrayMenu();
    AddNotifyIcon();
    RefreshFreeSpace();
    RefreshRecordingState();
    // Before the first run starts (the start request above waits for the event loop): files
    // written from now on belong to this process's runs, only older ones can need repair.
    StartRepairPass(chosen);
    // The storage rules apply at start and once a minute.
    m_storageTimer.setInterval(kStorageIntervalMs);
    connect(&m_storageTimer, &QTimer::timeout, this, [this] { ApplyStorageRules(false); });
    m_storageTimer.start();
    ApplyStorageRules(true);
    return true;
}

bool CWardexDlg::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_client && e->type() == QEvent::Resize)
        OnSize();
    // Shown, hidden or covered: the window system tells the window through its expose events.
    if (e->type() == QEvent::Expose && watched == windowHandle())
        QMetaObject::invokeMethod(this, [this] { RefreshPreviewShown(); }, Qt::QueuedConnection);
    // A double-click on a camera's cell shows it alone, or every camera again.
    if (e->type() == QEvent::MouseButtonDblClick && m_wndPreview) {
        auto* cell = qobject_cast<CPreviewCell*>(watched);
        if (cell && cell->parentWidget() == m_wndPreview &&
            static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            ToggleCellAlone(cell);
            return true;
        }
    }
    // F1 that no shortcut has taken (in a dialog over the main window, say) is help as well.
    if (e->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_F1 && k->modifiers() == Qt::NoModifier) {
            OnCommand(ID_HELP);
            return true;
        }
        // F11 in the main window: back from one camera shown alone to all of them.
        if (k->key() == Qt::Key_F11 && k->modifiers() == Qt::NoModifier &&
            static_cast<QWidget*>(watched)->window() == this && CellShownAlone()) {
            ShowCellAlone(nullptr);
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void CWardexDlg::OnSize()
{
    m_layout.Resize();
    LayoutPreviewCells();
}

void CWardexDlg::setVisible(bool visible)
{
    // While the window is to stay hidden, every attempt to show it leaves it hidden.
    if (!(visible && m_bKeepHidden))
        QWidget::setVisible(visible);
    RefreshPreviewShown();
}

void CWardexDlg::RefreshPreviewShown()
{
    const QWindow* window = windowHandle();
    SetPreviewShown(isVisible() && !isMinimized() && window && window->isExposed());
}

bool CWardexDlg::event(QEvent* e)
{
    // After the change has been handled, so that the window's state is the new one.
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide || e->type() == QEvent::WindowStateChange)
        QMetaObject::invokeMethod(this, [this] { RefreshPreviewShown(); }, Qt::QueuedConnection);
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Escape) {
            e->accept();
            return true;
        }
    }
    return QWidget::event(e);
}

void CWardexDlg::keyPressEvent(QKeyEvent* e)
{
    // Neither Enter nor Esc closes the window.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void CWardexDlg::closeEvent(QCloseEvent* e)
{
    if (m_endCode == 0 && !m_exitBegun && OnCloseBox())
        OnCancel();
    if (m_endCode != 0)
        e->accept();
    else
        e->ignore();
}

int CWardexDlg::DoModal()
{
    OnInitDialog();
    if (m_bHiddenFallback)
        showMinimized();
    else if (m_startMaximized)
        showMaximized();
    else
        show();
    if (m_endCode == 0) {
        QEventLoop loop;
        m_modalLoop = &loop;
        loop.exec();
        m_modalLoop = nullptr;
    }
    return m_endCode;
}

void CWardexDlg::EndDialog(int code)
{
    m_endCode = code;
    // A dialog still open (camera choice, options, a message box) must not hold the program
    // after it has been asked to end, e.g. by a logout.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (d && d->isVisible())
            d->reject();
    }
    m_bKeepHidden = 0;
    QWidget::setVisible(false);
    if (m_modalLoop)
        m_modalLoop->quit();
}

LRESULT CWardexDlg::WindowProc(unsigned msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_START_MONITORING:
        // A start posted before the exit began (at start-up, by the start command) is dropped.
        if (!m_exitBegun)
            OnStartMonitoring();
        return 0;
    case WM_CHANNEL_STOPPED:
        OnChannelStopped(reinterpret_cast<CameraChannel*>(wParam));
        return 0;
    case WM_UPDATE_CHECKED:
        return m_exitBegun ? 0 : HandleUpdateChecked(wParam);
    case WM_NOTIFY_ICON:
        OnNotifyIcon(wParam, lParam);
        return 0;
    default:
        return 0;
    }
}

void CWardexDlg::OnCommand(int id)
{
    // Closing: nothing new is started or opened, and exit once more is absorbed.
    if (m_exitBegun)
        return;
    switch (id) {
    case ID_START: OnStartCommand(); break;
    case ID_STOP: OnStopCommand(); break;
    case ID_CHECK_UPDATE: StartManualUpdateCheck(this); break;
    case ID_VIEW_HELP: OpenHelpPage(); break;
    case ID_VISIT_BLOG:
        if (!OpenBlogPage())
            SetPaneText(1, NoWebAddressText());
        break;
    case ID_FEEDBACK:
        if (!OpenFeedbackPage())
            SetPaneText(1, NoWebAddressText());
        break;
    case ID_OPTIONS: RunOptionsDialog(this, m_strSaveFolder.empty() ? theSettings.savepath : m_strSaveFolder); break;
    case ID_TAKE_PHOTO: OnTakePhoto(); break;
    case ID_OPEN_FOLDER: OnOpenRecordFolder(); break;
    case ID_PLAYBACK: OpenPlayerDialog(this, m_strSaveFolder.empty() ? theSettings.savepath : m_strSaveFolder); break;
    case ID_TOPMOST: OnTopMost(); break;
    case ID_MINIMIZE_TO_TRAY: OnMinimizeToTray(); break;
    case ID_EXIT: OnExit(); break;
    case ID_HELP: WinHelp(); break;
    default: break;
    }
}

void CWardexDlg::WinHelp() { OpenHelpFile(); }

QAction* CWardexDlg::MenuAction(int id) const
{
    auto it = m_menuActions.find(id);
    return it == m_menuActions.end() ? nullptr : it->second;
}

QAction* CWardexDlg::ToolAction(int id) const
{
    auto it = m_toolActions.find(id);
    return it == m_toolActions.end() ? nullptr : it->second;
}

void CWardexDlg::OnInitMenuPopup(QMenu* menu)
{
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            continue;
        int id = a->data().toInt();
        if (id == ID_START)
            OnUpdateStart(a);
        else if (id == ID_STOP)
            a->setEnabled(m_bIdle == 0);
        else if (id == ID_TOPMOST)
            OnUpdateTopMost(a);
    }
}

void CWardexDlg::OnUpdateStart(QAction* item) { item->setEnabled(m_bIdle == 1); }

void CWardexDlg::OnUpdateTopMost(QAction* item)
{
    item->setText(theSettings.GetInt("main", "topmost", 0) != 0 ? tr("取消窗口置顶") : tr("窗口置顶"));
}

void CWardexDlg::OnTopMost()
{
    int t = theSettings.GetInt("main", "topmost", 0);
    int newValue = t == 0 ? 1 : 0;
    bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, newValue != 0);
    if (wasVisible)
        show();
    theSettings.SetInt("main", "topmost", newValue);
    theSettings.topmost = newValue;
}

void CWardexDlg::EnableStartButton(bool enable)
{
    if (QAction* a = ToolAction(ID_START))
        a->setEnabled(enable);
    // Start and stop take turns: stop is there while a run is on.
    if (QAction* a = ToolAction(ID_STOP))
        a->setEnabled(!enable);
    if (m_trayMenu)
        OnInitMenuPopup(m_trayMenu);
}

void CWardexDlg::RepaintNow()
{
    if (isVisible())
        repaint();
}

void CWardexDlg::OnOpenRecordFolder()
{
    std::string folder = m_strSaveFolder.empty() ? theSettings.savepath : m_strSaveFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!OpenFolderOrShowPath(folder, this))
        SetPaneText(1, tr("无法打开录像文件夹：") + QString::fromStdString(folder));
}

void CWardexDlg::OnOK()
{
    if (m_exitBegun)
        return;
    PrepareExit();
    EndDialog(1);
}

void CWardexDlg::OnCancel()
{
    if (m_exitBegun)
        return;
    PrepareExit();
    EndDialog(2);
}

bool CWardexDlg::OnQueryEndSession()
{
    OnCancel();
    return true;
}

void CWardexDlg::StopRunAndWait()
{
    if (!m_pLauncher)
        return;
    QElapsedTimer sinceStop;
    sinceStop.start();
    while (m_bIdle == 0) {
        if (!LauncherRunning())
            break;
        RequestStop();
        // A camera open that never returns must not keep the program once every file is
        // final: what is stuck in it is left behind.
        if (sinceStop.elapsed() > kAbandonAfterMs && AbandonStuckRun())
            break;
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The launcher tells the run's end before its thread returns: that is waited for too.
    QElapsedTimer sinceIdle;
    sinceIdle.start();
    while (LauncherRunning()) {
        if (sinceIdle.elapsed() > kAbandonAfterMs && AbandonStuckRun())
            break;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void CWardexDlg::PrepareExit()
{
    if (m_exitBegun)
        return;
    m_exitBegun = true;
    // An update announcement still open must not start the browser once it is closed.
    BlockOnlineLaunches(true);
    StoreWindowRect();
    RemoveNotifyIcon();
    StopRunAndWait();
    // A low-space cleanup still deleting old recordings stops after its current file.
    StopLowSpaceCleanup();
    m_storageTimer.stop();
    m_storage.Stop();
    // A repair stops within its current file; the file being rewritten stays as it was.
    m_repairer.reset();
}

void CWardexDlg::StartRepairPass(const std::string& chosenFolder)
{
    const std::filesystem::file_time_type inUseFrom = std::filesystem::file_time_type::clock::now();
    std::vector<std::string> folders;
    // Only the holder of a folder repairs in it: a folder another Wardex works in is that one's
    // to repair. The holds last as long as the repair.
    auto holds = std::make_shared<std::vector<std::unique_ptr<RecordFolderLock>>>();
    for (const std::string& folder : {chosenFolder, GetDefaultRecordFolder()}) {
        auto hold = std::make_unique<RecordFolderLock>();
        if (folder.empty() || hold->Take(folder) != RecordFolderLock::Result::Taken)
            continue;
        folders.push_back(folder);
        holds->push_back(std::move(hold));
    }
    m_repairer = std::make_unique<RecordingRepairer>();
    const bool started = m_repairer->Start(
        folders, inUseFrom,
        [this](int count) { SetStatusText(QT_TRANSLATE_NOOP("Status", "正在修复上次未正常结束的录像（%d个文件）……"), count); },
        [this, folders, holds](const RecordingRepair::Summary& sum) {
            // Events a killed run left open end where their repaired recordings end.
            for (const std::string& folder : folders)
                CloseEventsLeftOpen(folder);
            holds->clear();
            const std::string text = RecordingRepair::SummaryText(sum);
            if (!text.empty())
                SetStatusText("%s", text.c_str());
        });
    if (!started)
        SetStatusText(QT_TRANSLATE_NOOP("Status", "无法启动录像修复线程（系统不允许再创建线程），上次未正常结束的录像未修复"));
}
