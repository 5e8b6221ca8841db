// The host window of the engine in a benchmark run: a preview area and a status bar, as the main
// window gives them. Needs PumpUntil (BenchRuns.h).
#pragma once
#include "bench/BenchRuns.h"
#include "engine/CameraChannel.h"
#include "engine/MonitorEngine.h"
#include "platform/StatusBarCtrl.h"
#include "platform/WindowMessages.h"

#include <QWidget>

namespace bench {


class BenchHost : public QWidget, public CMessageTarget, public EngineReports, public CMonitorEngine {
public:
    BenchHost(int previewW, int previewH) : CMessageTarget(this), CMonitorEngine(static_cast<EngineReports&>(*this))
    {
        resize(previewW, previewH + 24);
        m_preview = new QWidget(this);
        m_preview->setGeometry(0, 0, previewW, previewH);
        m_status = new CStatusBarCtrl(this);
        m_status->setGeometry(0, previewH, previewW, 24);
        m_status->SetParts({150, -1});
    }
    ~BenchHost() override { StopAndWait(60000); }
    LRESULT WindowProc(unsigned msg, WPARAM w, LPARAM) override
    {
        if (msg == WM_CHANNEL_STOPPED)
            OnChannelStopped(reinterpret_cast<CameraChannel*>(w));
        if (msg == WM_START_MONITORING)
            OnStartMonitoring();
        return 0;
    }
    // The engine's reports: texts into the status bar as the main window shows them.
    void StatusText(const QString& text) override { m_status->SetText(1, text); }
    void RunStateText(const QString& text) override { m_status->SetText(0, text); }
    void ChannelStopped(CameraChannel* ch) override { SendMessage(WM_CHANNEL_STOPPED, reinterpret_cast<WPARAM>(ch)); }
    void CameraSignal(int, const QString&, bool) override {}
    void RecordingChanged() override {}
    bool StopAndWait(int timeoutMs)
    {
        return PumpUntil([this] {
            if (m_bIdle == 0)
                RequestStop();
            return m_bIdle == 1 && !LauncherRunning();
        }, timeoutMs);
    }

protected:
    QWidget* PreviewArea() override { return m_preview; }
    void StartMonitoringRequested() override { PostMessage(WM_START_MONITORING); }
    void EnableStartButton(bool) override {}
    void SetEngineTimer(bool) override {}
    QWidget* DialogParent() override { return this; }

private:
    QWidget* m_preview = nullptr;
    CStatusBarCtrl* m_status = nullptr;
};


}  // namespace bench
