// The monitoring engine as the main window runs it: starting a run, the launcher and capture
// worker threads, stopping, segment restarts and the free-space watch. It tells its host what
// happens through the EngineReports it is made with. Handlers run on the UI thread; LauncherProc
// and CaptureWorkerProc run on their own threads.
#pragma once
#include "engine/EngineReports.h"
#include "engine/EngineState.h"
#include "settings/RecordFolderLock.h"

#include <QPointer>
#include <QString>
#include <opencv2/core.hpp>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QWidget;
class CameraChannel;
class CameraPipeline;
class EventAnalyser;
class OwnFileCatalogue;
class SegmentFileCloser;

// A thread that can be asked, also after it has ended, whether it is still running.
class CEngineThread {
public:
    // Starts body on a new thread; null when the system cannot start one.
    static std::unique_ptr<CEngineThread> Start(std::function<void()> body);
    ~CEngineThread();  // joins
    bool IsRunning() const { return !m_finished.load(); }
    void Join();
    // Lets the thread run on its own; the object must then outlive it (it is never destroyed).
    void Detach();

private:
    CEngineThread() = default;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

// strftime in local time into at most 128 bytes; empty when it fails or does not fit.
std::string FormatTime(const char* format, time_t t);

// Rows and columns for n cameras when no usable layout is stored.
void ChooseLayout(int n, int& rows, int& cols);
// The stored layout is kept when both values are positive and hold n cells.
bool StoredLayoutFits(int rows, int cols, int n);
// Cell size for a preview area of w x h pixels; never below 1.
int CellExtent(int areaExtent, int count);
// AVI file name of a channel: folder + "HH：MM：SS" + " #" + number + ".avi".
std::string RecordingFileName(const std::string& dayFolder, time_t t0, int number);
// The name a recording takes when its own is taken: the next copy number in the same second and
// folder ("10：00：05 #1.avi" -> "10：00：05 #1 (2).avi" -> "10：00：05 #1 (3).avi"), so that the
// name still says when the file starts; empty for a name not of that form or past copy 999.
std::string NextCopyRecordingFileName(const std::string& path);
// Photo file name: folder + "[" + yyyymmddHHMMSS + "]#" + number + ".jpg".
std::string PhotoFileName(const std::string& saveFolder, time_t t, int number);

class CMonitorEngine {
public:
    // reports: where the engine tells what happens; it must outlive the engine.
    explicit CMonitorEngine(EngineReports& reports);
    virtual ~CMonitorEngine();

    // Asks the host to start monitoring (StartMonitoringRequested); the host then calls
    // OnStartMonitoring from its event loop.
    void OnStartCommand();
    void OnStartMonitoring();
    int StartMonitoring(const DeviceList& deviceList);
    void DisableXvidStatus();
    void OnStopCommand();
    // A capture worker has ended (channel), or the launcher after its workers (null). UI thread.
    void OnChannelStopped(CameraChannel* channel);
    void OnEngineTimer(int timerId);
    void OnTakePhoto();
    // Moves and sizes the cells of the current run to fill the preview area: in their grid, or
    // the one cell shown alone over the whole area with the others hidden. UI thread.
    void LayoutPreviewCells();
    // Shows one cell of the current run alone over the whole preview area (null: every cell in
    // its grid again). Only the preview changes: each camera records on as before. A cell that
    // is not of the current run is ignored (the grid is kept). UI thread.
    void ShowCellAlone(CPreviewCell* cell);
    // The cell shown alone, or null while the grid shows. UI thread.
    CPreviewCell* CellShownAlone() const;

    // True while the launcher of the current run exists and has not ended.
    bool LauncherRunning() const;
    // For the end of the program, after a stop request: when no camera of the run records any more
    // (every file is final) yet the launcher has not ended (a camera open that never returns, as
    // when the system allows no more threads), the launcher is left to itself with the run's
    // channels, which are never freed, so the process can end. True when it was. UI thread.
    bool AbandonStuckRun();
    // A run, or a camera of one, was left behind: the process must end without taking the engine
    // and the libraries apart.
    bool RunAbandoned() const;
    // True once the launcher of the current run has opened (or given up on) every camera and
    // started their workers; false from the start of a run until then.
    bool CamerasLaunched() const { return m_camerasLaunched.load(); }
    // Once a thread was refused (to this program or inside a camera's pipeline), the cameras that
    // do not record say why, and the status line, once. UI thread, while a run is on.
    void ReportThreadRefusal();
    bool SegmentPassed() const;

    int LauncherProc();
    int CaptureWorkerProc(CameraChannel* channel);
    // The stages of a camera's pipeline, in order: stamp, preview, recorder, photo, and the
    // detector when motion detection is on.
    void AddStages(CameraPipeline& pipeline, CameraChannel& channel);
    // The analysis of pictures for events, made when a run first needs it. Any thread.
    EventAnalyser& EventAnalyserForRun();
    // The profile asks for recordings around motion events only (detect/motiononly, with motion
    // detection on) instead of continuous ones.
    static bool RecordsAroundMotion();

    // printf-style text for the host's line of the run's messages; any thread.
    void SetStatusText(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Whether anybody can see the preview: false while the window that holds it is hidden,
    // minimised or covered. The workers draw no preview meanwhile and go on with the next picture
    // once it is true again; recording and photos are not affected. Any thread.
    void SetPreviewShown(bool shown) { m_previewShown.store(shown); }
    // The ignore zones of a camera changed in the profile: the running detectors read them again.
    // Any thread.
    void IgnoreZonesChanged() { ++m_ignoreZonesGeneration; }
    bool PreviewShown() const { return m_previewShown.load(); }

    std::unique_ptr<CEngineThread> m_pLauncher;
    std::atomic<int32_t> m_bIdle{1};
    int m_bAutoStart = 0;
    std::string m_strSaveFolder;
    std::atomic<uint32_t> m_dwSegmentStart{0};
    QPointer<CPreviewCell> m_cellAlone;  // UI thread

protected:
    // What the engine needs from the window that hosts it.
    virtual QWidget* PreviewArea() = 0;
    // Asks the host to call OnStartMonitoring from its event loop (posted, not run at once).
    virtual void StartMonitoringRequested() = 0;
    virtual void EnableStartButton(bool enable) = 0;
    virtual void SetEngineTimer(bool on) = 0;
    virtual QWidget* DialogParent() = 0;
    virtual void RepaintNow() {}

    EngineReports& Reports() { return m_reports; }

private:
    // Parts of StartMonitoring: the run's save folder, its day folder, and one cell and channel
    // per camera.
    void ChooseRunFolder();
    std::string MakeDayFolder(time_t t0);
    void MakeChannels(const DeviceList& deviceList, const std::string& dayFolder, time_t t0, int cols,
                      bool mayFallBack);
    // Opens a channel's camera and writer and starts its worker; null when no worker runs.
    std::unique_ptr<CEngineThread> LaunchChannel(CameraChannel* ch, double fps);
    // The camera cannot run for want of a thread: its cell and the status line say so with the
    // system's words, and the cell's notice tells the state pane why it does not record.
    void ReportNoThread(CameraChannel* ch);
    bool m_refusalSaid = false;
    // Steps of the end-of-run handling that take the run apart: cells, channels, timer, idle.
    void TearDownRun();
    // The end of a segment: each channel goes on in a new file (no camera closes) when the cameras
    // found are the running ones; otherwise the run stops and starts again with the cameras found.
    void EndSegment();
    EngineReports& m_reports;
    std::unique_ptr<SegmentFileCloser> m_segmentCloser;
    bool m_runStartedTick = false;
    // The run records into the default folder because the chosen one could not be used.
    bool m_runInFallback = false;
    // Held while a run records into m_strSaveFolder.
    RecordFolderLock m_folderLock;
    // Where the run's recorders enter each file they make (the record folder's catalogue).
    std::shared_ptr<OwnFileCatalogue> m_catalogue;
    std::string m_fallbackReason;  // why the chosen folder could not be used
    std::vector<std::unique_ptr<CEngineThread>> m_oldLaunchers;
    std::vector<std::unique_ptr<CEngineThread>> m_workerThreads;
    // The analysis of the cameras' pictures for events; made at the first run that detects.
    std::unique_ptr<EventAnalyser> m_eventAnalyser;
    std::mutex m_eventAnalyserMutex;
    std::atomic<int> m_photoGeneration{0};
    std::atomic<bool> m_previewShown{true};
    std::atomic<uint64_t> m_ignoreZonesGeneration{0};
    std::atomic<bool> m_camerasLaunched{false};
    // The end of a segment stopped the run to start it again with the cameras found. Kept apart
    // from the segment clock, which a worker that starts late sets again. UI thread.
    bool m_segmentRestartDue = false;
    bool m_runAbandoned = false;
};
