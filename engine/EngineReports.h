// What the monitoring engine tells the window that hosts it. The host implements this and hands
// it to the engine when the engine is made; tests and benchmarks implement their own. Each call
// says from which thread it comes.
#pragma once
#include <QString>

class CameraChannel;

class EngineReports {
public:
    virtual ~EngineReports() = default;

    // A text for the line of the run's messages (folders, photos, faults). Any thread; returns at
    // once.
    virtual void StatusText(const QString& text) = 0;
    // The short text of the run's state ("正在监控录像中……", "监控录像已停止"). UI thread.
    virtual void RunStateText(const QString& text) = 0;
    // A capture worker has ended (channel), or the launcher after all of its workers (null). The
    // caller waits until the host has handled it on the UI thread, where the engine's
    // OnChannelStopped is to run. Launcher and capture workers.
    virtual void ChannelStopped(CameraChannel* channel) = 0;
    // A camera stopped giving pictures (lost) or gives them again. number is the camera's number
    // (1 and up), name its caption. Capture workers; returns at once.
    virtual void CameraSignal(int number, const QString& name, bool lost) = 0;
    // A channel's recording began, failed or resumed: the number of cameras that record may have
    // changed. Any thread; returns at once.
    virtual void RecordingChanged() = 0;
};
