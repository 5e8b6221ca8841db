#include "engine/CameraChannel.h"
#include "engine/EngineState.h"
#include "engine/MonitorEngine.h"

bool CMonitorEngine::AbandonStuckRun()
{
    if (!LauncherRunning())
        return false;
    // A file still open belongs to a worker that is finishing it: that is waited for.
    for (CameraChannel* ch : g_channels)
        if (ch->recordState.load() == CameraChannel::Recording)
            return false;
    // The launcher may still touch the run's channels and its own object when its open returns:
    // neither is ever freed.
    m_pLauncher->Detach();
    (void)m_pLauncher.release();
    m_runAbandoned = true;
    return true;
}

bool CMonitorEngine::RunAbandoned() const { return m_runAbandoned || CameraChannel::LeftSomethingBehind(); }
