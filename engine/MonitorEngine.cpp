/*
 * Runs a monitoring session from the UI thread. StartMonitoring picks the save folder and the day
 * folder, takes the folder lock, and fills the globals g_previewCells and g_channels with one
 * preview cell and one channel per device. It then hands the run to a launcher thread that runs
 * LauncherProc. OnChannelStopped with a null channel takes the run apart and may start it again.
 * The engine timer, id 1, watches free space and the end of each segment; at a segment's end,
 * either every channel switches file or the run stops and restarts. LayoutPreviewCells places the
 * cells, either in a grid or one cell alone.
 */
#include "engine/MonitorEngine.h"
#include "engine/EventAnalyser.h"

#include "settings/RecordFolder.h"
#include "settings/SettingsStore.h"
#include "settings/ResourceFolder.h"
#include "devices/CameraDS.h"
#include "devices/PreviewCell.h"
#include "devices/SelectDevDlg.h"
#include "engine/CameraChannel.h"
#include "engine/ChannelReports.h"
#include "engine/FreeSpace.h"
#include "engine/SegmentLength.h"
#include "engine/SegmentSwitch.h"
#include "media/OwnFileCatalogue.h"
#include "platform/SoundPlayer.h"
#include "platform/Tick.h"
#include "platform/UiText.h"

#include <QSettings>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <opencv2/core.hpp>
#include <sys/stat.h>

namespace {

// Marked for translation only; UiText translates it where it is used, as each cell's notice during
// a fallback run.
const char* const kFallbackNotice = QT_TRANSLATE_NOOP("MonitorEngine", "录像文件夹不可用，本次录像保存到默认文件夹");

// Accepts any entry that stat can read, not only a directory; an empty path is false without
// calling stat.
bool FolderExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// XDG_CONFIG_HOME counts only when it is absolute (it starts with '/'). Otherwise the result is
// HOME + "/.config", or "/tmp/.config" when HOME is unset or empty.
std::string ConfigHome()
{
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return x;
    const char* h = std::getenv("HOME");
    return std::string(h && *h ? h : "/tmp") + "/.config";
}

}  // namespace

CMonitorEngine::CMonitorEngine(EngineReports& reports)
    : m_reports(reports), m_segmentCloser(std::make_unique<SegmentFileCloser>())
{
    // Every camera has a worker of its own: OpenCV's pool would only hand a frame's conversion to
    // other threads, which then spin waiting for the next one.
    cv::setNumThreads(1);
}

// CEngineThread's destructor joins, so the current launcher is joined first, then each older one.
CMonitorEngine::~CMonitorEngine()
{
    // Threads end on their own once the run has ended; joining here only waits for that.
    m_pLauncher.reset();
    m_oldLaunchers.clear();
}

bool CMonitorEngine::LauncherRunning() const { return m_pLauncher && m_pLauncher->IsRunning(); }

// A length of zero means segments are off. The subtraction is done in uint32_t so that a wrapped
// tick counter still gives the right span: a start of 4294967000 and a current tick of 704 give
// 1000. The span must be strictly longer than the length.
bool CMonitorEngine::SegmentPassed() const
{
    uint64_t length = SegmentLengthMs();
    if (length == 0)
        return false;
    uint32_t elapsed = GetTickCount() - m_dwSegmentStart.load();
    return static_cast<uint64_t>(elapsed) > length;
}

void CMonitorEngine::OnStartCommand() { StartMonitoringRequested(); }

void CMonitorEngine::OnStartMonitoring()
{
    CSelectDevDlg dlg(DialogParent());
    // The dialog is skipped, and every device collected, on an auto start that records or when
    // ssdevdlg is 0; a cancelled dialog starts nothing.
    if ((m_bAutoStart == 1 && theSettings.record != 0) || theSettings.ssdevdlg == 0) {
        dlg.CollectAllDevices();
        StartMonitoring(dlg.m_deviceList);
    } else if (dlg.exec() == QDialog::Accepted) {
        StartMonitoring(dlg.m_deviceList);
    }
}

void CMonitorEngine::DisableXvidStatus()
{
    QSettings xvid(QString::fromStdString(ConfigHome() + "/GNU/XviD.ini"), QSettings::IniFormat);
    bool ok = false;
    // The ini is written only when display_status is missing, is not an integer, or is not 0.
    int value = xvid.value("display_status").toInt(&ok);
    if (!(ok && value == 0)) {
        xvid.setValue("display_status", 0);
        xvid.sync();
    }
}

void CMonitorEngine::ChooseRunFolder()
{
    // A chosen folder that is missing (a disk not mounted yet) or cannot be written is left in the
    // settings: this run records into the default folder, the next one tries the chosen one again.
    SaveFolderChoice choice = ChooseSaveFolder(theSettings.savepath);
    m_strSaveFolder = choice.folder;
    m_runInFallback = choice.fallback;
    m_fallbackReason = choice.reason;
    // Only when firstChoice is set does the folder get written back to the settings; a fallback
    // folder never replaces the stored choice.
    if (choice.firstChoice) {
        theSettings.savepath = m_strSaveFolder;
        theSettings.SetSavePath(m_strSaveFolder);
    }
    // The trailing '/' lets later code append the day folder and file names directly; an empty
    // folder stays empty.
    if (!m_strSaveFolder.empty() && m_strSaveFolder.back() != '/')
        m_strSaveFolder += '/';
}

std::string CMonitorEngine::MakeDayFolder(time_t t0)
{
    std::string dayFolder = m_strSaveFolder + FormatTime("%Y-%m-%d", t0) + "/";
    // The day folder is named by the local date, as in "<save>/YYYY-MM-DD/". A failed mkdir
    // switches to the default folder only while the run is not already in fallback; errno is read
    // right after that mkdir. A failed mkdir inside the default folder is not checked.
    if (!FolderExists(dayFolder) && mkdir(dayFolder.c_str(), 0777) != 0 && !m_runInFallback) {
        // The folder looked usable, yet takes no day folder: the default stands in as well.
        char buf[256];
        m_fallbackReason = strerror_r(errno, buf, sizeof buf);
        m_runInFallback = true;
        m_strSaveFolder = GetDefaultRecordFolder();
        dayFolder = m_strSaveFolder + FormatTime("%Y-%m-%d", t0) + "/";
        if (!FolderExists(dayFolder))
            mkdir(dayFolder.c_str(), 0777);
    }
    // Shown for either cause of fallback: ChooseRunFolder's, or the day-folder failure above.
    if (m_runInFallback)
        SetStatusText(QT_TRANSLATE_NOOP("Status", "录像文件夹不可用（%s：%s），本次录像保存到：%s"),
                      AbsoluteRecordFolder(theSettings.savepath).c_str(),
                      m_fallbackReason.c_str(), m_strSaveFolder.c_str());
    return dayFolder;
}

void CMonitorEngine::MakeChannels(const DeviceList& deviceList, const std::string& dayFolder, time_t t0, int cols,
                                  bool mayFallBack)
{
    QWidget* area = PreviewArea();
    g_previewCells = new std::vector<CPreviewCell*>();
    // The list built without the selection dialog carries no names; the caption still names
    // each camera, so a user knows which picture is which.
    std::optional<CCameraDS> cameras;
    for (size_t k = 0; k < deviceList.size(); ++k) {
        const DeviceEntry& e = deviceList[k];
        std::string captionName = e.CaptionName();
        if (captionName.empty()) {
            if (!cameras)
                cameras.emplace();
            char buf[CCameraDS::kNameBufferSize] = {};
            cameras->GetDeviceName(e.deviceIndex, buf);
            captionName = buf;
        }
        auto* ch = new CameraChannel();
        ch->deviceIndex = e.deviceIndex;
        ch->number = e.Number();
        ch->name = captionName;
        ch->width = e.width;
        ch->height = e.height;
        auto* cell = new CPreviewCell(area);
        // The window title keeps the entry's own name, which may be empty, while the caption uses
        // the looked-up one.
        cell->SetWindowText(QString::fromStdString(e.name));
        cell->SetCamera(ch->number, QString::fromStdString(captionName));
        if (m_runInFallback)
            cell->SetNotice(CPreviewCell::NoticeFolder, UiText("MonitorEngine", kFallbackNotice));
        // The grid is row by row with a 2-pixel gap. With cols=3, k=4 gives column 1 and row 1, so
        // the cell sits at (g_cellWidth+2, g_cellHeight+2).
        const int c = static_cast<int>(k) % cols, r = static_cast<int>(k) / cols;
        cell->SetCellRect(QRect(c * (g_cellWidth + 2), r * (g_cellHeight + 2), g_cellWidth, g_cellHeight));
        cell->show();
        g_previewCells->push_back(cell);
        ch->cell = cell;
        ch->fileName = RecordingFileName(dayFolder, t0, ch->number);
        ch->saveFolder = m_strSaveFolder;
        ch->mayFallBack = mayFallBack;
        ch->catalogue = m_catalogue;
        g_channels.push_back(ch);
    }
}

int CMonitorEngine::StartMonitoring(const DeviceList& deviceList)
{
    DisableXvidStatus();
    ChooseRunFolder();
    const time_t t0 = time(nullptr);
    const int n = static_cast<int>(deviceList.size());
    // With no device, the folder has been chosen but nothing else starts; every path returns 0.
    if (n == 0)
        return 0;
    int rows = theSettings.row, cols = theSettings.col;
    // A stored layout that cannot hold n cells is replaced, and the new one is saved for the next
    // run.
    if (!StoredLayoutFits(rows, cols, n)) {
        ChooseLayout(n, rows, cols);
        theSettings.row = rows;
        theSettings.col = cols;
        theSettings.SetInt("main", "row", rows);
        theSettings.SetInt("main", "col", cols);
    }
    g_layoutRows = rows;
    g_layoutCols = cols;
    SetStatusText(QT_TRANSLATE_NOOP("Status", "视频设备：%d个 排列布局：%d行%d列"), n, rows, cols);
    const std::string dayFolder = MakeDayFolder(t0);
    // One recorder per folder, whatever path or environment led another process to it.
    if (m_folderLock.Take(m_strSaveFolder) == RecordFolderLock::Result::Held) {
        SetStatusText(QT_TRANSLATE_NOOP("Status", "另一个正在运行的 Wardex 正在向录像文件夹录像，本次不录像：%s"),
                      m_strSaveFolder.c_str());
        return 0;
    }
    // A channel may fall back to the default folder only when this run is not already there and no
    // other process holds that folder.
    const bool mayFallBack = !m_runInFallback && !m_folderLock.HeldByOther(GetDefaultRecordFolder());
    QWidget* area = PreviewArea();
    // The cell sizes must be set before MakeChannels, which places cells with them.
    g_cellWidth = CellExtent(area ? area->width() : 0, cols);
    g_cellHeight = CellExtent(area ? area->height() : 0, rows);
    // The catalogue is made once and shared by the channels of every later run.
    if (!m_catalogue)
        m_catalogue = std::make_shared<OwnFileCatalogue>();
    MakeChannels(deviceList, dayFolder, t0, cols, mayFallBack);

    m_bIdle = 0;
    m_camerasLaunched = false;
    m_segmentRestartDue = false;
    m_reports.RunStateText(UiText("MonitorEngine", "正在监控录像中……"));
    EnableStartButton(false);
    SetEngineTimer(true);
    // The segment also counts from the start, so a run in which no camera opens cannot make the
    // end-of-run handling restart again and again.
    m_dwSegmentStart = GetTickCount();
    // The state is Running before the launcher starts, so the thread never sees the previous
    // state.
    g_monitorState.exchange(Running);
    std::unique_ptr<CEngineThread> launcher = CEngineThread::Start([this] { LauncherProc(); });
    if (!launcher) {
        // Nothing of the run has started: take it apart again and stay idle.
        TearDownRun();
        EnableStartButton(true);
        SetStatusText(QT_TRANSLATE_NOOP("Status", "无法启动监控线程（系统不允许再创建线程），监控录像未开始"));
        return 0;
    }
    // The previous launcher is kept rather than reset, since its destructor would join on the UI
    // thread; finished ones are dropped in OnChannelStopped.
    if (m_pLauncher)
        m_oldLaunchers.push_back(std::move(m_pLauncher));
    m_pLauncher = std::move(launcher);
    return 0;
}

void CMonitorEngine::OnTakePhoto()
{
    PlayWavSync(GetResourceFolder() + "TakePhoto.wav");
    // A stop requested before the photo stands: the request counts only in a running run.
    if (RequestPhoto())
        ++m_photoGeneration;
}

void CMonitorEngine::OnStopCommand() { RequestStop(); }

void CMonitorEngine::OnChannelStopped(CameraChannel* channel)
{
    RepaintNow();
    // A non-null channel means one worker ended: only that channel closes and the run goes on.
    if (channel) {
        channel->CloseChannel();
        m_reports.RecordingChanged();
        return;
    }
    TearDownRun();
    // Launchers that have reported and returned can be joined now.
    for (auto it = m_oldLaunchers.begin(); it != m_oldLaunchers.end();) {
        if (!(*it)->IsRunning())
            it = m_oldLaunchers.erase(it);
        else
            ++it;
    }
    // The flag is read and cleared before StartMonitoring, which clears it as well.
    const bool restartDue = m_segmentRestartDue;
    m_segmentRestartDue = false;
    // The restart collects every device without the dialog.
    if (theSettings.rinterval > 0 && (restartDue || SegmentPassed())) {
        CSelectDevDlg dlg(DialogParent());
        dlg.CollectAllDevices();
        StartMonitoring(dlg.m_deviceList);
    }
    // After a successful restart m_bIdle is 0, so the start button stays disabled; it is enabled
    // only when the run stays stopped.
    if (m_bIdle == 1)
        EnableStartButton(true);
    // Where this run's recordings are: the chosen folder, or the default one that stood in for it.
    SetStatusText(QT_TRANSLATE_NOOP("Status", "录像文件保存在：%s"), (m_runInFallback ? m_strSaveFolder : theSettings.savepath).c_str());
}

void CMonitorEngine::TearDownRun()
{
    if (g_previewCells) {
        for (CPreviewCell* cell : *g_previewCells)
            delete cell;
        delete g_previewCells;
        g_previewCells = nullptr;
    }
    for (CameraChannel* ch : g_channels) {
        ch->CloseChannel();
        delete ch;
    }
    g_channels.clear();
    // The event analyser is drained and the segment files are joined before the lock is released,
    // so another recorder takes the folder only once its files are complete.
    if (m_eventAnalyser)
        m_eventAnalyser->Drain();  // the run's last events have ended and been reported
    m_segmentCloser->JoinAll();  // files left at segment boundaries are complete now
    SetEngineTimer(false);
    m_reports.RunStateText(UiText("MonitorEngine", "监控录像已停止"));
    m_folderLock.Release();
    m_bIdle = 1;
}

void CMonitorEngine::OnEngineTimer(int timerId)
{
    // Only timer 1 is handled; other ids are ignored.
    if (timerId != 1)
        return;
    if (IsFreeSpaceLow(m_strSaveFolder, 0.3f)) {
        std::vector<std::string> inUse;
        // The files being written are passed so that cleanup leaves them alone.
        for (CameraChannel* ch : g_channels)
            inUse.push_back(ch->CurrentFileName());
        // The callback captures a pointer to m_reports, which must outlive the engine.
        EngineReports* reports = &m_reports;
        StartLowSpaceCleanup(m_strSaveFolder, inUse, 0.3f,
                             [reports](const std::string& text) { reports->StatusText(QString::fromStdString(text)); });
    }
    if (theSettings.rinterval > 0 && SegmentPassed())
        EndSegment();
}

void CMonitorEngine::EndSegment()
{
    CSelectDevDlg dlg(DialogParent());
    dlg.CollectAllDevices();
    // A stop that was requested is not turned into a restart; a launcher that has ended or a
    // different set of devices leads to a stop and a restart with the devices found.
    if (ReadMonitorState() == StopRequested || !LauncherRunning() || !SegmentCanSwitch(dlg.m_deviceList, g_channels)) {
        // The end-of-run handling starts the next segment with the cameras found.
        if (ReadMonitorState() != StopRequested)
            m_segmentRestartDue = true;
        RequestStop();
        return;
    }
    const time_t t0 = time(nullptr);
    // The clock restarts and each channel gets the same t0, so the new files of one segment share
    // a start second.
    m_dwSegmentStart = GetTickCount();
    for (CameraChannel* ch : g_channels)
        ch->nextSegment.store(t0);
    SetStatusText(QT_TRANSLATE_NOOP("Status", "录像文件保存在：%s"), (m_runInFallback ? m_strSaveFolder : theSettings.savepath).c_str());
}

void CMonitorEngine::LayoutPreviewCells()
{
    if (!g_previewCells)
        return;
    QWidget* area = PreviewArea();
    if (!area)
        return;
    // Both values are at least 1, so k / cols never divides by zero before a layout is stored.
    int cols = std::max(1, g_layoutCols.load()), rows = std::max(1, g_layoutRows.load());
    g_cellWidth = CellExtent(area->width(), cols);
    g_cellHeight = CellExtent(area->height(), rows);
    CPreviewCell* alone = CellShownAlone();
    // Only indices present in both lists are placed.
    for (size_t k = 0; k < g_channels.size() && k < g_previewCells->size(); ++k) {
        CPreviewCell* cell = (*g_previewCells)[k];
        // The alone cell fills the area and every other cell is hidden; no grid rect is set for
        // them.
        if (alone) {
            if (cell == alone)
                cell->SetCellRect(QRect(QPoint(0, 0), area->size()));
            cell->setVisible(cell == alone);
            continue;
        }
        int c = static_cast<int>(k) % cols, r = static_cast<int>(k) / cols;
        cell->SetCellRect(QRect(c * (g_cellWidth + 2), r * (g_cellHeight + 2), g_cellWidth, g_cellHeight));
        cell->setVisible(true);
    }
}

void CMonitorEngine::ShowCellAlone(CPreviewCell* cell)
{
    // A cell that is not among the current run's cells leaves m_cellAlone null, which brings back
    // the grid.
    m_cellAlone = nullptr;
    if (cell && g_previewCells)
        for (size_t k = 0; k < g_channels.size() && k < g_previewCells->size(); ++k)
            if ((*g_previewCells)[k] == cell)
                m_cellAlone = cell;
    LayoutPreviewCells();
}

CPreviewCell* CMonitorEngine::CellShownAlone() const
{
    // The QPointer turns null when its cell is deleted, as in TearDownRun. The membership check
    // also rejects a cell beyond the channel count.
    if (!m_cellAlone || !g_previewCells)
        return nullptr;
    for (size_t k = 0; k < g_channels.size() && k < g_previewCells->size(); ++k)
        if ((*g_previewCells)[k] == m_cellAlone.data())
            return m_cellAlone.data();
    return nullptr;
}
