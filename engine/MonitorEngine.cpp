#include "engine/MonitorEngine.h"

#include "settings/RecordFolder.h"
#include "settings/SettingsStore.h"
#include "settings/ResourceFolder.h"
#include "devices/CameraDS.h"
#include "devices/CvvImage.h"
#include "devices/PreviewCell.h"
#include "devices/SelectDevDlg.h"
#include "engine/CameraChannel.h"
#include "engine/ChannelSource.h"
#include "engine/FairTurns.h"
#include "engine/FreeSpace.h"
#include "engine/SegmentLength.h"
#include "engine/SegmentSwitch.h"
#include "platform/QueuedHandover.h"
#include "platform/SoundPlayer.h"
#include "platform/StatusBarCtrl.h"
#include "platform/ThreadStart.h"
#include "platform/Tick.h"
#include "platform/UiText.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>
#include <sys/stat.h>

namespace {

const char* const kOpenFailedText = QT_TRANSLATE_NOOP("MonitorEngine",
    "\n【设备打开失败：0x8007001f】\n连接到系统上的设备没有发挥作用。\n通常属于性能问题，尝试降低内存、CPU的消耗：\n"
    "1、清理垃圾文件，清理缓存。\n2、关闭耗费内存、CPU的其他程序。\n3、降低录像时的帧率。\n4、若电脑过于老旧请更换。\n"
    "5、不要太多摄像头同时录像\n");
const char* const kWriterFailedText = QT_TRANSLATE_NOOP("MonitorEngine", "录像文件无法创建：只显示画面，不录像");
const char* const kFallbackNotice = QT_TRANSLATE_NOOP("MonitorEngine", "录像文件夹不可用，本次录像保存到默认文件夹");

// What a cell and the status bar say when the file system refuses a recording.
std::string RecordingFaultText(int err, const std::string& systemText)
{
    if (err == ENOSPC || err == EDQUOT)
        return UiString("MonitorEngine", "磁盘空间不足，录像无法写入");
    if (err == ENOENT)
        return UiString("MonitorEngine", "录像文件或文件夹已被删除，录像无法写入");
    return UiText("MonitorEngine", "录像无法写入（%1）").arg(QString::fromStdString(systemText)).toStdString();
}

// Tells the cell and the status bar what became of a channel's recording. Any thread.
void ReportRecording(CameraChannel* ch, CameraChannel::RecordEvent event)
{
    CPreviewCell* cell = ch->cell;
    const std::string file = ch->CurrentFileName();
    if (event == CameraChannel::RecordEvent::Failed) {
        const std::string text = RecordingFaultText(ch->recordErrno, ch->recordError);
        if (cell)
            cell->SetNotice(CPreviewCell::NoticeRecording, QString::fromStdString(text));
        SetStatusText(QT_TRANSLATE_NOOP("Status", "%s：%s"), text.c_str(), file.c_str());
    } else if (event == CameraChannel::RecordEvent::Resumed) {
        if (cell) {
            cell->SetNotice(CPreviewCell::NoticeRecording, QString());
            if (ch->inFallbackFolder)
                cell->SetNotice(CPreviewCell::NoticeFolder, UiText("MonitorEngine", kFallbackNotice));
        }
        if (ch->inFallbackFolder)
            SetStatusText(QT_TRANSLATE_NOOP("Status", "录像文件夹不可用，录像改为保存到：%s"), file.c_str());
        else
            SetStatusText(QT_TRANSLATE_NOOP("Status", "录像已恢复，保存到：%s"), file.c_str());
    }
}

// Appends text to a cell's window text on the UI thread; the caller does not wait.
void AppendCellText(CPreviewCell* cell, const QString& text)
{
    if (!cell)
        return;
    QPointer<CPreviewCell> guard(cell);
    QueueCall(cell, [guard, text] {
        if (guard)
            guard->SetWindowText(guard->GetWindowText() + text);
    });
}

// Tells the cell and the status bar that a camera lost its picture or has it again. Any thread.
void ReportSignal(CameraChannel* ch, bool lost)
{
    if (ch->cell)
        ch->cell->SetSignalLost(lost);
    if (lost)
        SetStatusText(QT_TRANSLATE_NOOP("Status", "摄像头 #%d 无视频信号"), ch->deviceIndex + 1);
    else
        SetStatusText(QT_TRANSLATE_NOOP("Status", "摄像头 #%d 视频信号已恢复"), ch->deviceIndex + 1);
}

bool FolderExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string ConfigHome()
{
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return x;
    const char* h = std::getenv("HOME");
    return std::string(h && *h ? h : "/tmp") + "/.config";
}

// The longest a capture worker waits for its turn at the costly work before it goes on without.
constexpr int kTurnWaitMs = 250;

// The longest a capture worker waits for a picture: the stop, photo and segment requests and a
// lost signal are seen within this.
constexpr int kIdleWaitMs = 250;

// How long the worker may wait for the camera's next picture: until the file needs a frame
// without one (a repeat of the last), at most kIdleWaitMs.
int WaitForPictureMs(const CameraChannel& ch)
{
    const auto due = ch.NextRepeatDue();
    if (due == std::chrono::steady_clock::time_point::max())
        return kIdleWaitMs;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, kIdleWaitMs));
}

}  // namespace

CMonitorEngine::CMonitorEngine() : m_segmentCloser(std::make_unique<SegmentFileCloser>())
{
    // Every camera has a worker of its own: OpenCV's pool would only hand a frame's conversion to
    // other threads, which then spin waiting for the next one.
    cv::setNumThreads(1);
}

CMonitorEngine::~CMonitorEngine()
{
    // Threads end on their own once the run has ended; joining here only waits for that.
    m_pLauncher.reset();
    m_oldLaunchers.clear();
}

bool CMonitorEngine::LauncherRunning() const { return m_pLauncher && m_pLauncher->IsRunning(); }

bool CMonitorEngine::SegmentPassed() const
{
    uint64_t length = SegmentLengthMs();
    if (length == 0)
        return false;
    uint32_t elapsed = GetTickCount() - m_dwSegmentStart.load();
    return static_cast<uint64_t>(elapsed) > length;
}

void CMonitorEngine::OnStartCommand()
{
    if (CMessageTarget* t = EngineTarget())
        t->PostMessage(WM_START_MONITORING, 0, 0);
}

LRESULT CMonitorEngine::OnStartMonitoring(WPARAM, LPARAM)
{
    CSelectDevDlg dlg(DialogParent());
    if ((m_bAutoStart == 1 && theSettings.record != 0) || theSettings.ssdevdlg == 0) {
        dlg.CollectAllDevices();
        StartMonitoring(dlg.m_deviceList);
    } else if (dlg.exec() == QDialog::Accepted) {
        StartMonitoring(dlg.m_deviceList);
    }
    return 0;
}

void CMonitorEngine::DisableXvidStatus()
{
    QSettings xvid(QString::fromStdString(ConfigHome() + "/GNU/XviD.ini"), QSettings::IniFormat);
    bool ok = false;
    int value = xvid.value("display_status").toInt(&ok);
    if (!(ok && value == 0)) {
        xvid.setValue("display_status", 0);
        xvid.sync();
    }
}

LRESULT CMonitorEngine::StartMonitoring(const DeviceList& deviceList)
{
    DisableXvidStatus();
    // A chosen folder that is missing (a disk not mounted yet) or cannot be written is left in the
    // settings: this run records into the default folder, the next one tries the chosen one again.
    SaveFolderChoice choice = ChooseSaveFolder(theSettings.savepath);
    m_strSaveFolder = choice.folder;
    m_runInFallback = choice.fallback;
    if (choice.firstChoice) {
        theSettings.savepath = m_strSaveFolder;
        theSettings.SetSavePath(m_strSaveFolder);
    }
    if (!m_strSaveFolder.empty() && m_strSaveFolder.back() != '/')
        m_strSaveFolder += '/';
    time_t t0 = time(nullptr);
    int n = static_cast<int>(deviceList.size());
    if (n == 0)
        return 0;

    int rows = theSettings.row, cols = theSettings.col;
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

    std::string dayFolder = m_strSaveFolder + FormatTime("%Y-%m-%d", t0) + "/";
    if (!FolderExists(dayFolder) && mkdir(dayFolder.c_str(), 0777) != 0 && !m_runInFallback) {
        // The folder looked usable, yet takes no day folder: the default stands in as well.
        char buf[256];
        choice.reason = strerror_r(errno, buf, sizeof buf);
        m_runInFallback = true;
        m_strSaveFolder = GetDefaultRecordFolder();
        dayFolder = m_strSaveFolder + FormatTime("%Y-%m-%d", t0) + "/";
        if (!FolderExists(dayFolder))
            mkdir(dayFolder.c_str(), 0777);
    }
    if (m_runInFallback)
        SetStatusText(QT_TRANSLATE_NOOP("Status", "录像文件夹不可用（%s：%s），本次录像保存到：%s"), theSettings.savepath.c_str(),
                      choice.reason.c_str(), m_strSaveFolder.c_str());
    // One recorder per folder, whatever path or environment led another process to it.
    if (m_folderLock.Take(m_strSaveFolder) == RecordFolderLock::Result::Held) {
        SetStatusText(QT_TRANSLATE_NOOP("Status", "另一个正在运行的 Wardex 正在向录像文件夹录像，本次不录像：%s"),
                      m_strSaveFolder.c_str());
        return 0;
    }
    const bool mayFallBack = !m_runInFallback && !m_folderLock.HeldByOther(GetDefaultRecordFolder());

    QWidget* area = PreviewArea();
    int w = area ? area->width() : 0, h = area ? area->height() : 0;
    g_cellWidth = CellExtent(w, cols);
    g_cellHeight = CellExtent(h, rows);

    g_previewCells = new std::vector<CPreviewCell*>();
    // The list built without the selection dialog carries no names; the caption still names
    // each camera, so a user knows which picture is which.
    std::optional<CCameraDS> cameras;
    for (int k = 0; k < n; ++k) {
        const DeviceEntry& e = deviceList[static_cast<size_t>(k)];
        std::string captionName = e.name;
        if (captionName.empty()) {
            if (!cameras)
                cameras.emplace();
            char buf[CCameraDS::kNameBufferSize] = {};
            cameras->GetDeviceName(e.deviceIndex, buf);
            captionName = buf;
        }
        auto* ch = new CameraChannel();
        ch->deviceIndex = e.deviceIndex;
        ch->width = e.width;
        ch->height = e.height;
        auto* cell = new CPreviewCell(area);
        cell->SetWindowText(QString::fromStdString(e.name));
        cell->SetCamera(e.deviceIndex + 1, QString::fromStdString(captionName));
        if (m_runInFallback)
            cell->SetNotice(CPreviewCell::NoticeFolder, UiText("MonitorEngine", kFallbackNotice));
        int c = k % cols, r = k / cols;
        cell->SetCellRect(QRect(c * (g_cellWidth + 2), r * (g_cellHeight + 2), g_cellWidth, g_cellHeight));
        cell->show();
        g_previewCells->push_back(cell);
        ch->cell = cell;
        ch->fileName = RecordingFileName(dayFolder, t0, ch->deviceIndex);
        ch->saveFolder = m_strSaveFolder;
        ch->mayFallBack = mayFallBack;
        g_channels.push_back(ch);
    }

    m_bIdle = 0;
    m_camerasLaunched = false;
    m_segmentRestartDue = false;
    SetPaneText(0, UiText("MonitorEngine", "正在监控录像中……"));
    EnableStartButton(false);
    SetEngineTimer(true);
    // The segment also counts from the start, so a run in which no camera opens cannot make the
    // end-of-run handling restart again and again.
    m_dwSegmentStart = GetTickCount();
    g_monitorState.exchange(Running);
    std::unique_ptr<CEngineThread> launcher = CEngineThread::Start([this] { LauncherProc(); });
    if (!launcher) {
        // Nothing of the run has started: take it apart again and stay idle.
        TearDownRun();
        EnableStartButton(true);
        SetStatusText(QT_TRANSLATE_NOOP("Status", "无法启动监控线程（系统不允许再创建线程），监控录像未开始"));
        return 0;
    }
    if (m_pLauncher)
        m_oldLaunchers.push_back(std::move(m_pLauncher));
    m_pLauncher = std::move(launcher);
    return 0;
}

int CMonitorEngine::LauncherProc()
{
    std::vector<std::unique_ptr<CEngineThread>> workers;
    const double fps = static_cast<double>(theSettings.fps.load());
    for (CameraChannel* ch : g_channels) {
        // The camera is taken once, here; a camera that does not open now is opened again by its
        // reader, and records no-signal frames at the asked size meanwhile.
        // Asked for the recording's rate: pictures beyond it would be neither recorded nor seen.
        // Once the system refuses threads, a camera open can leave a pipeline half started, and
        // its cleanup crashes the threads that did start: no further camera is opened.
        ch->feed = ThreadStartWasRefused() ? nullptr : MakeChannelSource(ch->deviceIndex, fps > 0 ? fps : 0);
        if (!ch->feed) {
            AppendCellText(ch->cell, UiText("MonitorEngine", kOpenFailedText));
            continue;
        }
        if (ch->feed->OpenNow() && !ch->feed->FrameSize().empty()) {
            ch->width = ch->feed->FrameSize().width;
            ch->height = ch->feed->FrameSize().height;
        }
        ch->sourceKind = CameraChannel::SourceCapture;
        if (!ch->OpenWriter(fps)) {
            if (ch->recordState == CameraChannel::RecordWaiting) {
                // The file system refused; the worker tries a new file while the camera runs.
                ReportRecording(ch, CameraChannel::RecordEvent::Failed);
            } else if (ch->cell) {
                ch->cell->SetNotice(CPreviewCell::NoticeRecording, UiText("MonitorEngine", kWriterFailedText));
                SetStatusText(QT_TRANSLATE_NOOP("Status", "录像文件无法创建：%s"), ch->fileName.c_str());
            }
        }
        std::unique_ptr<CEngineThread> worker = CEngineThread::Start([this, ch] { CaptureWorkerProc(ch); });
        if (!worker) {
            // No thread for this camera (a process limit): it is treated as a camera that did not
            // open, and the others go on. Its file got no frame and goes with the close.
            ch->feed->LeaveCameraOpen();
            ch->CloseChannel();
            if (ch->cell)
                ch->cell->SetNotice(CPreviewCell::NoticeRecording, QString());
            AppendCellText(ch->cell, UiText("MonitorEngine", kOpenFailedText));
            SetStatusText(QT_TRANSLATE_NOOP("Status", "摄像头 #%d 无法启动采集线程（系统不允许再创建线程）"), ch->deviceIndex + 1);
            continue;
        }
        workers.push_back(std::move(worker));
    }
    m_camerasLaunched = true;
    for (auto& w : workers)
        w->Join();
    if (CMessageTarget* t = EngineTarget())
        t->SendMessage(WM_CHANNEL_STOPPED, 0, 0);
    return 0;
}

int CMonitorEngine::CaptureWorkerProc(CameraChannel* ch)
{
    const int tmlabel = theSettings.GetInt("main", "tmlabel", 1);
    CvFont font;
    cvInitFont(&font, CV_FONT_HERSHEY_DUPLEX, 0.8, 0.6, 0, 1, 8);
    m_dwSegmentStart = GetTickCount();
    CvSize textSize;
    int baseline = 0;
    cvGetTextSize("0000-00-00 00:00:00", &font, &textSize, &baseline);
    const cv::Point origin(ch->width - textSize.width - 2, ch->height - textSize.height - 2);
    const double fontScale = (font.hscale + font.vscale) / 2;
    CPreviewCell* cell = ch->cell;
    CDC* dc = cell ? cell->GetDC() : nullptr;
    CvvImage holder;
    int photoServed = m_photoGeneration.load();
    bool lost = false;
    cv::Mat frame;
    cv::Mat last;
    // The camera's reader; without one (a channel given an open capture) the worker reads itself.
    ChannelSource* feed = ch->feed.get();
    if (feed && !feed->Start()) {
        AppendCellText(cell, UiText("MonitorEngine", kOpenFailedText));
        SetStatusText(QT_TRANSLATE_NOOP("Status", "摄像头 #%d 无法启动采集线程（系统不允许再创建线程）"), ch->deviceIndex + 1);
        if (cell && dc)
            cell->ReleaseDC(dc);
        if (CMessageTarget* target = EngineTarget())
            target->SendMessage(WM_CHANNEL_STOPPED, reinterpret_cast<WPARAM>(ch), 0);
        return 0;
    }
    const cv::Size writerSize(ch->width, ch->height);
    cv::Mat noSignal;  // the no-signal picture, made at the first loss
    cv::Mat sized;
    std::string lostLabel;
    std::string label;
    time_t labelTime = -1;

    for (;;) {
        ++ch->loops;
        // --- The camera's picture, or none: the reader hands over the newest one, waited for until
        // the file next needs a frame (a repeat when no picture comes), at most kIdleWaitMs.
        bool fresh = false;
        if (feed)
            fresh = feed->WaitTake(frame, WaitForPictureMs(*ch));
        const int32_t s = ReadMonitorState();
        const int photoWanted = m_photoGeneration.load();
        if (s == StopRequested) {
            if (feed)
                feed->RequestStop();
            // The recording covers the time up to the stop request (a file waiting for room stays
            // shut), also when this worker sees the request late.
            if (!last.empty() && ch->recordState == CameraChannel::Recording) {
                const int64_t stopMs = g_stopRequestMs.load();
                const auto stopAt = stopMs > 0
                                        ? std::chrono::steady_clock::time_point(std::chrono::milliseconds(stopMs))
                                        : std::chrono::steady_clock::now();
                ReportRecording(ch, ch->RecordFrame(last, time(nullptr), true, stopAt));
            }
            break;
        }
        if (const time_t t0 = ch->nextSegment.exchange(0))  // a segment boundary: a new file
            ReportRecording(ch, SwitchSegment(ch, t0, *m_segmentCloser));
        const time_t t = time(nullptr);
        if (t != labelTime) {  // the label changes once a second, not with every pass
            labelTime = t;
            label = FormatTime("%Y-%m-%d %H:%M:%S", t);
        }
        bool lostNow;
        if (feed) {
            lostNow = feed->SignalLost();
        } else {
            ch->ReadFrame(frame);
            fresh = !(frame.empty() || frame.cols == 0 || frame.rows == 0);
            lostNow = !fresh;
        }
        if (lostNow != lost) {
            lost = lostNow;
            lostLabel.clear();
            if (lost && cell)
                cell->SetSignalLostTime(QString::fromStdString(label));
            ReportSignal(ch, lost);
        }
        if (lost) {
            // Without signal the file goes on in real time with no-signal frames, labelled.
            fresh = false;
            if (label != lostLabel) {
                lostLabel = label;
                if (noSignal.empty())
                    noSignal = NoSignalPicture(writerSize);
                noSignal.copyTo(last);
                cv::putText(last, label, origin, font.font_face, fontScale, cv::Scalar(0, 0, 255),
                            font.thickness, font.line_type, false);
                if (cell)
                    cell->SetSignalLostTime(QString::fromStdString(label));
            }
        } else if (fresh && frame.size() != writerSize && frame.type() == CV_8UC3) {
            // A camera that came back in another size goes on in the file's size.
            cv::resize(frame, sized, writerSize, 0, 0, cv::INTER_LINEAR);
            cv::swap(frame, sized);
        }
        // --- A new picture is labelled, shown and encoded in turn with the other cameras' workers.
        std::optional<FairTurns::Turn> turn;
        if (fresh) {
            turn.emplace(CaptureTurns(), kTurnWaitMs);
            ++ch->pictures;
            if (tmlabel == 1)
                cv::putText(frame, label, origin, font.font_face, fontScale, cv::Scalar(0, 0, 255),
                            font.thickness, font.line_type, false);
            // Nobody sees the preview while the window is hidden, minimised or covered: no drawing
            // then; the first picture after it shows again is drawn.
            if (dc && frame.depth() == CV_8U && m_previewShown.load(std::memory_order_relaxed)) {
                ++ch->previewsDrawn;
                IplImage header = cvIplImage(frame);
                holder.heldImage = &header;
                RECT rect{0, 0, g_cellWidth.load(), g_cellHeight.load()};
                holder.DrawToRect(dc, &rect);
                holder.heldImage = nullptr;
                cell->Invalidate();
            }
            // Keep this frame for the writes until the next one and the final write at the stop;
            // the old buffer is reused by the next read, so a frame costs no copy.
            cv::swap(frame, last);
        }
        // The paced writer writes only the frames due by now, so the file keeps to wall time
        // whether the camera gave a new picture or not.
        const CameraChannel::RecordEvent recorded =
            last.empty() ? CameraChannel::RecordEvent::None : ch->RecordFrame(last, t, fresh);
        turn.reset();
        ReportRecording(ch, recorded);
        const bool photo = s == PhotoRequested || photoWanted != photoServed;
        if (photo) {
            photoServed = photoWanted;
            if (!lost && !last.empty()) {
                cv::imwrite(PhotoFileName(m_strSaveFolder, t, ch->deviceIndex), last);
                // The folder the photo went to; the options dialog may change the setting
                // (on the UI thread) while this run goes on.
                SetStatusText(QT_TRANSLATE_NOOP("Status", "截图文件保存在：%s"), m_strSaveFolder.c_str());
            }
        }
        if (s == PhotoRequested) {
            int32_t expected = PhotoRequested;
            g_monitorState.compare_exchange_strong(expected, Running);
        }
        ch->FlushIfDue();  // what a crash would lose stays below about a second
        if (!feed)  // a capture read here paces the loop by its own reads
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (feed)
        feed->Stop();  // the reader ends within the camera's time limit
    if (cell && dc)
        cell->ReleaseDC(dc);
    if (CMessageTarget* target = EngineTarget())
        target->SendMessage(WM_CHANNEL_STOPPED, reinterpret_cast<WPARAM>(ch), 0);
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

LRESULT CMonitorEngine::OnChannelStopped(WPARAM wParam, LPARAM)
{
    RepaintNow();
    if (wParam != 0) {
        reinterpret_cast<CameraChannel*>(wParam)->CloseChannel();
        return 0;
    }
    TearDownRun();
    // Launchers that have reported and returned can be joined now.
    for (auto it = m_oldLaunchers.begin(); it != m_oldLaunchers.end();) {
        if (!(*it)->IsRunning())
            it = m_oldLaunchers.erase(it);
        else
            ++it;
    }
    const bool restartDue = m_segmentRestartDue;
    m_segmentRestartDue = false;
    if (theSettings.rinterval > 0 && (restartDue || SegmentPassed())) {
        CSelectDevDlg dlg(DialogParent());
        dlg.CollectAllDevices();
        StartMonitoring(dlg.m_deviceList);
    }
    if (m_bIdle == 1)
        EnableStartButton(true);
    // Where this run's recordings are: the chosen folder, or the default one that stood in for it.
    SetStatusText(QT_TRANSLATE_NOOP("Status", "录像文件保存在：%s"), (m_runInFallback ? m_strSaveFolder : theSettings.savepath).c_str());
    return 0;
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
    m_segmentCloser->JoinAll();  // files left at segment boundaries are complete now
    SetEngineTimer(false);
    SetPaneText(0, UiText("MonitorEngine", "监控录像已停止"));
    m_folderLock.Release();
    m_bIdle = 1;
}

void CMonitorEngine::OnEngineTimer(int timerId)
{
    if (timerId != 1)
        return;
    if (IsFreeSpaceLow(m_strSaveFolder, 0.3f)) {
        std::vector<std::string> inUse;
        for (CameraChannel* ch : g_channels)
            inUse.push_back(ch->CurrentFileName());
        StartLowSpaceCleanup(m_strSaveFolder, inUse, 0.3f);
    }
    if (theSettings.rinterval > 0 && SegmentPassed())
        EndSegment();
}

void CMonitorEngine::EndSegment()
{
    CSelectDevDlg dlg(DialogParent());
    dlg.CollectAllDevices();
    if (ReadMonitorState() == StopRequested || !LauncherRunning() || !SegmentCanSwitch(dlg.m_deviceList, g_channels)) {
        // The end-of-run handling starts the next segment with the cameras found.
        if (ReadMonitorState() != StopRequested)
            m_segmentRestartDue = true;
        RequestStop();
        return;
    }
    const time_t t0 = time(nullptr);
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
    int cols = std::max(1, g_layoutCols.load()), rows = std::max(1, g_layoutRows.load());
    g_cellWidth = CellExtent(area->width(), cols);
    g_cellHeight = CellExtent(area->height(), rows);
    for (size_t k = 0; k < g_channels.size() && k < g_previewCells->size(); ++k) {
        int c = static_cast<int>(k) % cols, r = static_cast<int>(k) / cols;
        (*g_previewCells)[k]->SetCellRect(
            QRect(c * (g_cellWidth + 2), r * (g_cellHeight + 2), g_cellWidth, g_cellHeight));
    }
}
