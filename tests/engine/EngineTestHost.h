// A minimal window hosting the monitoring engine, for engine tests.
#pragma once
#include "settings/SettingsStore.h"
#include "devices/PreviewCell.h"
#include "engine/CameraChannel.h"
#include "engine/MonitorEngine.h"
#include "platform/StatusBarCtrl.h"
#include "platform/WindowMessages.h"
#include "support/TestEnv.h"

#include <QWidget>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

// The host is its own reports sink and its own engine: the engine calls the EngineReports methods
// and the protected overrides on this same object.
class EngineTestHost : public QWidget, public CMessageTarget, public EngineReports, public CMonitorEngine {
public:
    // Bases are built in declaration order, so the QWidget and EngineReports parts exist before
    // CMonitorEngine takes a reference to the reports part.
    EngineTestHost() : CMessageTarget(this), CMonitorEngine(static_cast<EngineReports&>(*this))
    {
        resize(660, 520);
        preview = new QWidget(this);
        preview->setGeometry(0, 0, 640, 480);
        status = new CStatusBarCtrl(this);
        // The status bar has two parts: RunStateText writes part 0, 150 wide, and StatusText
        // writes part 1.
        status->SetParts({150, -1});
    }
    // Stopping here ends the engine's run before the QWidget base destroys the preview and status
    // children.
    ~EngineTestHost() override { StopAndWait(); }
    LRESULT WindowProc(unsigned msg, WPARAM w, LPARAM) override
    {
        // The channel pointer travels in w. A zero w is counted as a final report and is still
        // passed on to OnChannelStopped.
        if (msg == WM_CHANNEL_STOPPED) {
            if (w == 0)
                ++finalReports;
            OnChannelStopped(reinterpret_cast<CameraChannel*>(w));
        }
        // This message comes from StartMonitoringRequested's post, so the start runs from the
        // event loop after the requesting call has returned.
        if (msg == WM_START_MONITORING)
            OnStartMonitoring();
        return 0;
    }
    // The engine's reports: texts into the status bar as the main window shows them; the lost
    // and returned signals are noted.
    void StatusText(const QString& text) override { status->SetText(1, text); }
    void RunStateText(const QString& text) override { status->SetText(0, text); }
    // SendMessage routes each channel stop through WindowProc, as the main window handles it.
    void ChannelStopped(CameraChannel* ch) override { SendMessage(WM_CHANNEL_STOPPED, reinterpret_cast<WPARAM>(ch)); }
    void CameraSignal(int number, const QString&, bool lost) override
    {
        // signalMutex guards both report vectors. Events and Signals return copies taken under the
        // lock, so a test reads them without racing new reports.
        std::lock_guard lock(signalMutex);
        signalReports.emplace_back(number, lost);
    }
    void RecordingChanged() override { ++recordingChanges; }
    void EventFound(const EngineEvent& e) override
    {
        std::lock_guard lock(signalMutex);
        eventReports.push_back(e);
    }
    std::vector<EngineEvent> Events()
    {
        std::lock_guard lock(signalMutex);
        return eventReports;
    }
    std::vector<std::pair<int, bool>> Signals()
    {
        std::lock_guard lock(signalMutex);
        return signalReports;
    }
    // Requests the stop and pumps events until the run has ended (true) or 60 s passed.
    bool StopAndWait()
    {
        // An idle engine with no launcher running needs no stop request and no waiting.
        if (m_bIdle == 1 && !LauncherRunning())
            return true;
        return testenv::WaitFor([this] {
            // RequestStop is repeated on each poll while the engine is not idle. The wait also
            // lasts until the launcher has finished.
            if (m_bIdle == 0)
                RequestStop();
            return m_bIdle == 1 && !LauncherRunning();
        }, 60000);
    }
    // Waits until every channel of the run has delivered and written frames.
    bool WaitRecording(int timeoutMs = 30000)
    {
        return testenv::WaitFor([] {
            // An empty g_channels means the run has not set up its channels yet, so the wait goes
            // on.
            if (g_channels.empty())
                return false;
            for (CameraChannel* ch : g_channels)
                if (ch->framesWritten.load() == 0)
                    return false;
            return true;
        }, timeoutMs);
    }

    QWidget* preview = nullptr;
    CStatusBarCtrl* status = nullptr;
    // timerOn and startEnabled hold the last values the engine asked for, and finalReports counts
    // stops reported with no channel.
    bool timerOn = false;
    bool startEnabled = true;
    int finalReports = 0;
    // recordingChanges is atomic, so tests can read it while reports arrive.
    std::atomic<int> recordingChanges{0};
    std::mutex signalMutex;
    std::vector<std::pair<int, bool>> signalReports;
    std::vector<EngineEvent> eventReports;

protected:
    QWidget* PreviewArea() override { return preview; }
    void StartMonitoringRequested() override { PostMessage(WM_START_MONITORING); }
    void EnableStartButton(bool enable) override { startEnabled = enable; }
    void SetEngineTimer(bool on) override { timerOn = on; }
    QWidget* DialogParent() override { return this; }
};
