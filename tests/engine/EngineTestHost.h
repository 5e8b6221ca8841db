// A minimal window hosting the monitoring engine, for engine tests.
#pragma once
#include "settings/SettingsStore.h"
#include "devices/PreviewCell.h"
#include "engine/CameraChannel.h"
#include "engine/MonitorEngine.h"
#include "platform/StatusBarCtrl.h"
#include "support/TestEnv.h"

#include <QWidget>
#include <chrono>

class EngineTestHost : public QWidget, public CMessageTarget, public CMonitorEngine {
public:
    EngineTestHost() : CMessageTarget(this)
    {
        resize(660, 520);
        preview = new QWidget(this);
        preview->setGeometry(0, 0, 640, 480);
        status = new CStatusBarCtrl(this);
        status->SetParts({150, -1});
        SetMainStatusBar(status);
    }
    ~EngineTestHost() override
    {
        StopAndWait();
        SetMainStatusBar(nullptr);
    }
    LRESULT WindowProc(unsigned msg, WPARAM w, LPARAM l) override
    {
        if (msg == WM_CHANNEL_STOPPED) {
            if (w == 0)
                ++finalReports;
            return OnChannelStopped(w, l);
        }
        if (msg == WM_START_MONITORING)
            return OnStartMonitoring(w, l);
        return 0;
    }
    // Requests the stop and pumps events until the run has ended (true) or 60 s passed.
    bool StopAndWait()
    {
        if (m_bIdle == 1 && !LauncherRunning())
            return true;
        return testenv::WaitFor([this] {
            if (m_bIdle == 0)
                RequestStop();
            return m_bIdle == 1 && !LauncherRunning();
        }, 60000);
    }
    // Waits until every channel of the run has delivered and written frames.
    bool WaitRecording(int timeoutMs = 30000)
    {
        return testenv::WaitFor([] {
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
    bool timerOn = false;
    bool startEnabled = true;
    int finalReports = 0;

protected:
    QWidget* PreviewArea() override { return preview; }
    CMessageTarget* EngineTarget() override { return this; }
    void EnableStartButton(bool enable) override { startEnabled = enable; }
    void SetEngineTimer(bool on) override { timerOn = on; }
    QWidget* DialogParent() override { return this; }
};
