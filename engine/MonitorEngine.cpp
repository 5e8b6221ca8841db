#include "engine/MonitorEngine.h"

#include "settings/RecordFolder.h"
#include "settings/SettingsStore.h"
#include "devices/CameraDS.h"
#include "devices/CvvImage.h"
#include "devices/PreviewCell.h"
#include "devices/SelectDevDlg.h"
#include "engine/CameraChannel.h"
#include "engine/FreeSpace.h"
#include "platform/SoundPlayer.h"
#include "platform/StatusBarCtrl.h"
#include "platform/Tick.h"

#include <QPointer>
#include <QSettings>
#include <QWidget>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>
#include <sys/stat.h>

namespace {

const char* const kOpenFailedText =
    "\n【设备打开失败：0x8007001f】\n连接到系统上的设备没有发挥作用。\n通常属于性能问题，尝试降低内存、CPU的消耗：\n"
    "1、清理垃圾文件，清理缓存。\n2、关闭耗费内存、CPU的其他程序。\n3、降低录像时的帧率。\n4、若电脑过于老旧请更换。\n"
    "5、不要太多摄像头同时录像\n";
const char* const kWriterFailedText = "\n【录像文件无法创建：只显示画面，不录像】\n";

// Appends text to a cell's window text on the UI thread; the caller does not wait.
void AppendCellText(CPreviewCell* cell, const QString& text)
{
    if (!cell)
        return;
    QPointer<CPreviewCell> guard(cell);
    QMetaObject::invokeMethod(cell, [guard, text] {
        if (guard)
            guard->SetWindowText(guard->GetWindowText() + text);
    }, Qt::QueuedConnection);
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

}  // namespace

// Frame pacing of one recording: frames are written against the clock at the writer's rate.
struct WriterPacing {
    bool started = false;
    std::chrono::steady_clock::time_point base;
    int64_t written = 0;
    cv::Mat sized;  // reused when a frame has to be scaled to the writer's size
};

CEngineThread::CEngineThread(std::function<void()> body)
    : m_thread([this, body = std::move(body)] {
          body();
          m_finished = true;
      })
{
}

CEngineThread::~CEngineThread() { Join(); }

void CEngineThread::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

std::string FormatTime(const char* format, time_t t)
{
    if (!format)
        return {};
    struct tm tmv;
    if (!localtime_r(&t, &tmv))
        return {};
    char buf[128];
    size_t n = strftime(buf, sizeof buf, format, &tmv);
    return std::string(buf, n);
}

void SetStatusText(const char* format, ...)
{
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    SetPaneText(1, QString::fromUtf8(buf));
}

void ChooseLayout(int n, int& rows, int& cols)
{
    if (n <= 1) { rows = 1; cols = 1; }
    else if (n == 2) { rows = 1; cols = 2; }
    else if (n <= 4) { rows = 2; cols = 2; }
    else if (n <= 6) { rows = 2; cols = 3; }
    else if (n <= 9) { rows = 3; cols = 3; }
    else if (n <= 12) { rows = 3; cols = 4; }
    else {
        rows = cols = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(n))));
    }
}

bool StoredLayoutFits(int rows, int cols, int n)
{
    return rows > 0 && cols > 0 && static_cast<int64_t>(rows) * cols >= n;
}

int CellExtent(int areaExtent, int count)
{
    if (count <= 0)
        count = 1;
    return std::max(1, (areaExtent + 2) / count - 2);
}

std::string RecordingFileName(const std::string& dayFolder, time_t t0, int deviceIndex)
{
    return dayFolder + FormatTime("%H：%M：%S", t0) + " #" + std::to_string(deviceIndex + 1) + ".avi";
}

std::string PhotoFileName(const std::string& saveFolder, time_t t, int deviceIndex)
{
    return saveFolder + "[" + FormatTime("%Y%m%d%H%M%S", t) + "]#" + std::to_string(deviceIndex + 1) + ".jpg";
}

CMonitorEngine::CMonitorEngine() = default;

CMonitorEngine::~CMonitorEngine()
{
    // Threads end on their own once the run has ended; joining here only waits for that.
    m_pLauncher.reset();
    m_oldLaunchers.clear();
}

bool CMonitorEngine::LauncherRunning() const { return m_pLauncher && m_pLauncher->IsRunning(); }

bool CMonitorEngine::SegmentPassed() const
{
    int32_t hours = theSettings.rinterval;
    if (hours <= 0)
        return false;
    uint32_t elapsed = GetTickCount() - m_dwSegmentStart.load();
    return static_cast<uint64_t>(elapsed) > static_cast<uint64_t>(hours) * 3600000ull;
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
    m_strSaveFolder = theSettings.savepath;
    if (!FolderExists(m_strSaveFolder)) {
        m_strSaveFolder = GetDefaultRecordFolder();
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
    SetStatusText("视频设备：%d个 排列布局：%d行%d列", n, rows, cols);

    std::string dayFolder = m_strSaveFolder + FormatTime("%Y-%m-%d", t0) + "/";
    if (!FolderExists(dayFolder))
        mkdir(dayFolder.c_str(), 0777);

    QWidget* area = PreviewArea();
    int w = area ? area->width() : 0, h = area ? area->height() : 0;
    g_cellWidth = CellExtent(w, cols);
    g_cellHeight = CellExtent(h, rows);

    g_previewCells = new std::vector<CPreviewCell*>();
    for (int k = 0; k < n; ++k) {
        const DeviceEntry& e = deviceList[static_cast<size_t>(k)];
        auto* ch = new CameraChannel();
        ch->deviceIndex = e.deviceIndex;
        ch->width = e.width;
        ch->height = e.height;
        auto* cell = new CPreviewCell(area);
        cell->SetWindowText(QString::fromStdString(e.name));
        int c = k % cols, r = k / cols;
        cell->SetCellRect(QRect(c * (g_cellWidth + 2), r * (g_cellHeight + 2), g_cellWidth, g_cellHeight));
        cell->show();
        g_previewCells->push_back(cell);
        ch->cell = cell;
        ch->fileName = RecordingFileName(dayFolder, t0, ch->deviceIndex);
        g_channels.push_back(ch);
    }

    m_bIdle = 0;
    SetPaneText(0, "正在监控录像中……");
    EnableStartButton(false);
    SetEngineTimer(true);
    // The segment also counts from the start, so a run in which no camera opens cannot make the
    // end-of-run handling restart again and again.
    m_dwSegmentStart = GetTickCount();
    g_monitorState.exchange(Running);
    if (m_pLauncher)
        m_oldLaunchers.push_back(std::move(m_pLauncher));
    m_pLauncher = std::make_unique<CEngineThread>([this] { LauncherProc(); });
    return 0;
}

int CMonitorEngine::LauncherProc()
{
    std::vector<std::unique_ptr<CEngineThread>> workers;
    const double fps = static_cast<double>(theSettings.fps.load());
    for (CameraChannel* ch : g_channels) {
        if (OpenCameraCapture(ch->capture, ch->deviceIndex)) {
            ch->sourceKind = CameraChannel::SourceCapture;
            ch->ProbeFrameSize();
            if (!ch->OpenWriter(fps)) {
                AppendCellText(ch->cell, QString::fromUtf8(kWriterFailedText));
                SetStatusText("录像文件无法创建：%s", ch->fileName.c_str());
            }
            workers.push_back(std::make_unique<CEngineThread>([this, ch] { CaptureWorkerProc(ch); }));
        } else {
            ch->capture.release();
            AppendCellText(ch->cell, QString::fromUtf8(kOpenFailedText));
        }
    }
    for (auto& w : workers)
        w->Join();
    if (CMessageTarget* t = EngineTarget())
        t->SendMessage(WM_CHANNEL_STOPPED, 0, 0);
    return 0;
}

void CMonitorEngine::WriteFramePaced(CameraChannel* ch, const cv::Mat& frame, WriterPacing& pacing)
{
    if (!ch->writerOpen || frame.empty() || ch->writerFps <= 0)
        return;
    const cv::Mat* out = &frame;
    if (frame.cols != ch->width || frame.rows != ch->height || frame.type() != CV_8UC3) {
        if (frame.type() == CV_8UC3) {
            cv::resize(frame, pacing.sized, cv::Size(ch->width, ch->height), 0, 0, cv::INTER_LINEAR);
        } else {
            cv::Mat bgr;
            if (frame.channels() == 1)
                cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
            else if (frame.channels() == 4)
                cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
            else
                return;
            cv::resize(bgr, pacing.sized, cv::Size(ch->width, ch->height), 0, 0, cv::INTER_LINEAR);
        }
        out = &pacing.sized;
    }
    auto now = std::chrono::steady_clock::now();
    if (!pacing.started) {
        pacing.started = true;
        pacing.base = now;
        pacing.written = 0;
        ch->firstFrameMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    }
    double elapsed = std::chrono::duration<double>(now - pacing.base).count();
    int64_t due = static_cast<int64_t>(elapsed * ch->writerFps) + 1;
    // After a long gap (a stalled camera) the recording goes on from now instead of filling
    // the gap with one repeated picture.
    int64_t maxCatchUp = static_cast<int64_t>(ch->writerFps * 2) + 1;
    if (due - pacing.written > maxCatchUp) {
        pacing.written = due - maxCatchUp;
    }
    while (pacing.written < due) {
        ch->writer.write(*out);
        ++pacing.written;
        ++ch->framesWritten;
    }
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
    WriterPacing pacing;
    int photoServed = m_photoGeneration.load();
    bool lost = false;
    cv::Mat frame;
    cv::Mat last;

    for (;;) {
        ++ch->loops;
        const int32_t s = ReadMonitorState();
        const int photoWanted = m_photoGeneration.load();
        if (s == StopRequested) {
            // The recording covers the time up to the stop.
            if (!last.empty())
                WriteFramePaced(ch, last, pacing);
            break;
        }
        const time_t t = time(nullptr);
        const std::string label = FormatTime("%Y-%m-%d %H:%M:%S", t);
        ch->ReadFrame(frame);
        const bool empty = frame.empty() || frame.cols == 0 || frame.rows == 0;
        if (empty != lost) {
            lost = empty;
            if (cell)
                cell->SetSignalLost(lost);
        }
        if (!empty) {
            if (tmlabel == 1)
                cv::putText(frame, label, origin, font.font_face, fontScale, cv::Scalar(0, 0, 255),
                            font.thickness, font.line_type, false);
            if (dc && frame.depth() == CV_8U) {
                IplImage header = cvIplImage(frame);
                holder.heldImage = &header;
                RECT rect{0, 0, g_cellWidth.load(), g_cellHeight.load()};
                holder.DrawToRect(dc, &rect);
                holder.heldImage = nullptr;
                cell->Invalidate();
            }
            WriteFramePaced(ch, frame, pacing);
        }
        const bool photo = s == PhotoRequested || photoWanted != photoServed;
        if (photo) {
            photoServed = photoWanted;
            if (!empty) {
                cv::imwrite(PhotoFileName(m_strSaveFolder, t, ch->deviceIndex), frame);
                // The folder the photo went to; the options dialog may change the setting
                // (on the UI thread) while this run goes on.
                SetStatusText("截图文件保存在：%s", m_strSaveFolder.c_str());
            }
        }
        // Keep this frame for the final write at the stop; the old buffer is reused by the next
        // read, so a frame costs no copy and no allocation.
        if (!empty)
            cv::swap(frame, last);
        if (s == PhotoRequested) {
            int32_t expected = PhotoRequested;
            g_monitorState.compare_exchange_strong(expected, Running);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (cell && dc)
        cell->ReleaseDC(dc);
    if (CMessageTarget* target = EngineTarget())
        target->SendMessage(WM_CHANNEL_STOPPED, reinterpret_cast<WPARAM>(ch), 0);
    return 0;
}

void CMonitorEngine::OnTakePhoto()
{
    PlayWavSync(theSettings.ProgramFolder() + "TakePhoto.wav");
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
    SetEngineTimer(false);
    SetPaneText(0, "监控录像已停止");
    m_bIdle = 1;
    // Launchers that have reported and returned can be joined now.
    for (auto it = m_oldLaunchers.begin(); it != m_oldLaunchers.end();) {
        if (!(*it)->IsRunning())
            it = m_oldLaunchers.erase(it);
        else
            ++it;
    }
    if (theSettings.rinterval > 0 && SegmentPassed()) {
        CSelectDevDlg dlg(DialogParent());
        dlg.CollectAllDevices();
        StartMonitoring(dlg.m_deviceList);
    }
    if (m_bIdle == 1)
        EnableStartButton(true);
    SetStatusText("录像文件保存在：%s", theSettings.savepath.c_str());
    return 0;
}

void CMonitorEngine::OnEngineTimer(int timerId)
{
    if (timerId != 1)
        return;
    if (IsFreeSpaceLow(m_strSaveFolder, 0.3f)) {
        std::vector<std::string> inUse;
        for (CameraChannel* ch : g_channels)
            inUse.push_back(ch->fileName);
        StartLowSpaceCleanup(m_strSaveFolder, inUse, 0.3f);
    }
    if (theSettings.rinterval > 0 && SegmentPassed())
        RequestStop();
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
