// The engine's threads: the launcher, which opens each camera and its file and starts its capture
// worker, and the capture workers, each running its camera's pipeline until the run stops.
#include "engine/MonitorEngine.h"

#include "devices/PreviewCell.h"
#include "engine/CameraChannel.h"
#include "engine/CameraPipeline.h"
#include "engine/ChannelReports.h"
#include "engine/ChannelSource.h"
#include "engine/DetectorStage.h"
#include "engine/MotionRecorderSink.h"
#include "engine/PacketRecorderSink.h"
#include "engine/PhotoSink.h"
#include "engine/PreviewSink.h"
#include "engine/RecorderSink.h"
#include "engine/StampStage.h"
#include "engine/SegmentSwitch.h"
#include "platform/ThreadStart.h"
#include "platform/Tick.h"
#include "platform/UiText.h"
#include "settings/IgnoreZones.h"
#include "settings/SettingsStore.h"

#include <algorithm>
#include <cstdarg>

namespace {

const char* const kOpenFailedText = QT_TRANSLATE_NOOP("MonitorEngine",
    "\n【设备打开失败：0x8007001f】\n连接到系统上的设备没有发挥作用。\n通常属于性能问题，尝试降低内存、CPU的消耗：\n"
    "1、清理垃圾文件，清理缓存。\n2、关闭耗费内存、CPU的其他程序。\n3、降低录像时的帧率。\n4、若电脑过于老旧请更换。\n"
    "5、不要太多摄像头同时录像\n");
const char* const kWriterFailedText = QT_TRANSLATE_NOOP("MonitorEngine", "录像文件无法创建：只显示画面，不录像");
const char* const kNoThreadText = QT_TRANSLATE_NOOP("Status", "摄像头 #%d 无法启动：系统不允许再创建线程：%s");
const char* const kNoThreadNotice = QT_TRANSLATE_NOOP("MonitorEngine", "系统不允许再创建线程：%1");

}  // namespace

void CMonitorEngine::SetStatusText(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const QString text = FormatStatusV(format, ap);
    va_end(ap);
    m_reports.StatusText(text);
}

std::unique_ptr<CEngineThread> CMonitorEngine::LaunchChannel(CameraChannel* ch, double fps)
{
    // The camera is taken once, here; a camera that does not open now is opened again by its
    // reader, and records no-signal frames at the asked size meanwhile.
    // Asked for the recording's rate: pictures beyond it would be neither recorded nor seen.
    if (!ch->feed) {
        AppendCellText(ch->cell, UiText("MonitorEngine", kOpenFailedText));
        if (ThreadStartWasRefused())
            ReportNoThread(ch);  // the launcher opened no camera after the refusal
        return nullptr;
    }
    // An open ends as soon as the run is asked to stop.
    ch->feed->SetStopCheck([] { return ReadMonitorState() == StopRequested; });
    // A network camera is recorded as its options say: copied as it streams (its packets are kept
    // from the open on, so the file starts with the first key picture), or encoded again with the
    // time label in the pictures.
    const CameraSource& source = ch->feed->Source();
    const bool profileLabel = theSettings.GetInt("main", "tmlabel", 1) == 1;
    CopiedPackets* copies = source.kind == CameraSource::Network && source.copyStream ? ch->feed->CopyPackets() : nullptr;
    const bool opened = ch->feed->OpenNow();
    if (!opened && ThreadStartWasRefused())
        ReportNoThread(ch);  // its pipeline could not start its threads
    if (opened && !ch->feed->FrameSize().empty()) {
        ch->width = ch->feed->FrameSize().width;
        ch->height = ch->feed->FrameSize().height;
    }
    if (ReadMonitorState() == StopRequested)
        return nullptr;  // stopped while the camera opened: no file, no worker
    ch->sourceKind = CameraChannel::SourceCapture;
    ch->copyStream = copies && ch->feed->StreamCopyable();
    if (copies && !ch->copyStream)
        copies->Disable();  // a codec that is not copied: encoded as other cameras are
    if (ch->copyStream)
        ch->feed->UseSmallStream();
    if (source.kind == CameraSource::Network)
        ch->drawLabel = !ch->copyStream && (!source.copyStream || profileLabel);
    if (!ch->copyStream && RecordsAroundMotion()) {
        // Files are made around motion events only, by the worker; none now.
        ch->writerFps = fps;
        ch->SetCurrentFileName(std::string());
    } else if (!ch->copyStream && !ch->OpenWriter(fps)) {
        if (ch->recordState == CameraChannel::RecordWaiting) {
            // The file system refused; the worker tries a new file while the camera runs.
            ReportRecording(m_reports, ch, CameraChannel::RecordEvent::Failed);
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
        AppendCellText(ch->cell, UiText("MonitorEngine", kOpenFailedText));
        ReportNoThread(ch);
    }
    m_reports.RecordingChanged();
    return worker;
}

void CMonitorEngine::ReportNoThread(CameraChannel* ch)
{
    const std::string reason = ThreadRefusalReason();
    const QString notice = UiText("MonitorEngine", kNoThreadNotice).arg(QString::fromStdString(reason));
    if (ch->cell) {
        ch->cell->SetNotice(CPreviewCell::NoticeRecording, notice);
        AppendCellText(ch->cell, notice);
    }
    SetStatusText(kNoThreadText, ch->number, reason.c_str());
    m_reports.RecordingChanged();
}

void CMonitorEngine::ReportThreadRefusal()
{
    if (m_refusalSaid)
        return;
    // A refusal inside a library may go unreported (a pipeline that waits for a thread it never
    // got): while no camera records, the system is asked whether it gives a thread at all.
    const bool recording = std::any_of(g_channels.begin(), g_channels.end(), [](CameraChannel* ch) {
        return ch->recordState.load() == CameraChannel::Recording;
    });
    if (!ThreadStartWasRefused() && (recording || g_channels.empty() || CanStartThread()))
        return;
    m_refusalSaid = true;
    const QString notice =
        UiText("MonitorEngine", kNoThreadNotice).arg(QString::fromStdString(ThreadRefusalReason()));
    for (CameraChannel* ch : g_channels) {
        if (ch->recordState.load() == CameraChannel::Recording || !ch->cell ||
            !ch->cell->GetNotice(CPreviewCell::NoticeRecording).isEmpty())
            continue;
        ch->cell->SetNotice(CPreviewCell::NoticeRecording, notice);
        AppendCellText(ch->cell, notice);
    }
    m_reports.StatusText(notice);
    m_reports.RecordingChanged();
}

int CMonitorEngine::LauncherProc()
{
    const double fps = static_cast<double>(theSettings.fps.load());
    // The cameras are taken here, one after another (the enumeration reads the profile), and then
    // opened all at once, each on a thread of its own: a camera that is slow to answer keeps
    // none of the others waiting.
    // Once the system refuses threads, a camera open can leave a pipeline half started, and its
    // cleanup crashes the threads that did start: no further camera is opened.
    for (CameraChannel* ch : g_channels)
        ch->feed = ThreadStartWasRefused() ? nullptr : MakeChannelSource(ch->deviceIndex, fps > 0 ? fps : 0);
    std::vector<std::unique_ptr<CEngineThread>> workers(g_channels.size());
    std::vector<std::unique_ptr<CEngineThread>> openers;
    for (size_t k = 0; k < g_channels.size(); ++k) {
        CameraChannel* ch = g_channels[k];
        std::unique_ptr<CEngineThread>* slot = &workers[k];
        std::unique_ptr<CEngineThread> opener =
            CEngineThread::Start([this, ch, fps, slot] { *slot = LaunchChannel(ch, fps); });
        if (opener)
            openers.push_back(std::move(opener));
        else
            *slot = LaunchChannel(ch, fps);  // no thread to spare: opened here
    }
    for (auto& o : openers)
        o->Join();
    m_camerasLaunched = true;
    for (auto& w : workers)
        if (w)
            w->Join();
    m_reports.ChannelStopped(nullptr);
    return 0;
}

void CMonitorEngine::AddStages(CameraPipeline& pipeline, CameraChannel& channel)
{
    // A network camera's own choice, as the launcher read it; the profile's setting for the others.
    const bool network = channel.feed && channel.feed->Source().kind == CameraSource::Network;
    const bool drawLabel = network ? channel.drawLabel : theSettings.GetInt("main", "tmlabel", 1) == 1;
    // A copied camera's pictures are only looked at: they keep their own size.
    pipeline.Add(std::make_unique<StampStage>(cv::Size(channel.width, channel.height), drawLabel, !channel.copyStream));
    pipeline.Add(std::make_unique<PreviewSink>(channel, m_previewShown));
    // Recorded around motion only: the analysis tells the camera's recorder when motion began
    // and ended.
    std::shared_ptr<MotionWindow> window;
    MotionRecorderSink::FileStarted noteFile;
    if (RecordsAroundMotion()) {
        window = std::make_shared<MotionWindow>();
        EventAnalyser& analyser = EventAnalyserForRun();
        const int camera = channel.number;  // as the detector stage names it to the analyser
        noteFile = [&analyser, camera](const std::string& file, int64_t firstMs) {
            analyser.NoteRecording(camera, file, firstMs);
        };
    }
    if (channel.copyStream) {
        pipeline.Add(std::make_unique<PacketRecorderSink>(channel, m_reports, *channel.feed->CopyPackets(), window,
                                                          noteFile));
    } else if (window) {
        pipeline.Add(std::make_unique<MotionRecorderSink>(channel, m_reports, window, noteFile));
    } else {
        pipeline.Add(std::make_unique<RecorderSink>(channel, m_reports, *m_segmentCloser));
    }
    pipeline.Add(std::make_unique<PhotoSink>(m_strSaveFolder, channel.number, m_photoGeneration, m_reports,
                                             channel.catalogue));
    if (theSettings.GetInt("detect", "motion", 1) != 0) {
        DetectionOptions options;
        options.motion.sensitivity = SensitivityFromSetting(theSettings.GetInt("detect", "sensitivity", 1));
        options.faces = theSettings.face != 0;
        IgnoreZoneSource zones;
        zones.generation = &m_ignoreZonesGeneration;
        zones.read = [number = channel.number] {
            std::vector<cv::Rect2f> out;
            for (const QRectF& z : IgnoreZones::Of(number))
                out.emplace_back(float(z.x()), float(z.y()), float(z.width()), float(z.height()));
            return out;
        };
        pipeline.Add(std::make_unique<DetectorStage>(EventAnalyserForRun(), channel, m_strSaveFolder, options, drawLabel,
                                                     std::move(zones), window));
    }
}

bool CMonitorEngine::RecordsAroundMotion()
{
    return theSettings.GetInt("detect", "motion", 1) != 0 && theSettings.GetInt("detect", "motiononly", 0) != 0;
}

EventAnalyser& CMonitorEngine::EventAnalyserForRun()
{
    std::lock_guard lock(m_eventAnalyserMutex);
    if (!m_eventAnalyser)
        m_eventAnalyser = std::make_unique<EventAnalyser>(m_reports);
    return *m_eventAnalyser;
}

int CMonitorEngine::CaptureWorkerProc(CameraChannel* ch)
{
    m_dwSegmentStart = GetTickCount();
    {
        CameraPipeline pipeline(*ch, m_reports);
        AddStages(pipeline, *ch);
        if (pipeline.Start()) {
            while (pipeline.RunPass()) {
            }
        } else {
            AppendCellText(ch->cell, UiText("MonitorEngine", kOpenFailedText));
            ReportNoThread(ch);
        }
    }  // the stages hand the cell back before the channel is reported
    m_reports.ChannelStopped(ch);
    return 0;
}
