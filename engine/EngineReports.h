// What the monitoring engine tells the window that hosts it. The host implements this and hands
// it to the engine when the engine is made; tests and benchmarks implement their own. Each call
// says from which thread it comes.
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>

class CameraChannel;

// An event found in a camera's pictures, as it begins and as it ends.
struct EngineEvent {
    enum Kind { Motion = 0, Face = 1 };
    int64_t id = 0;          // its row in the record folder's event database (0: not stored)
    int camera = 0;          // the camera's number (1 and up)
    QString name;            // the camera's caption
    Kind kind = Motion;
    bool ended = false;      // false: it has just begun; true: it is over (endMs is set)
    int64_t startMs = 0;     // ms since 1970
    int64_t endMs = 0;
    double strength = 0;     // changed share of the picture at its largest (0..1)
    std::string recording;   // the recording it lies in, below the record folder; may be empty
    int64_t offsetMs = 0;    // its start inside that recording
    QByteArray thumbnail;    // JPEG, set as it begins
};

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
    // An event began or ended in a camera's pictures. The analysis thread; returns at once. Hosts
    // that do not show events leave it as it is.
    virtual void EventFound(const EngineEvent& event) {}
    // The record folder's event database changed state. state is one line for the free-space
    // pane's tip ("事件数据库：正常" ...); notice, when not empty, is to be said once in the status
    // line and in a notification (the database was lost and made again, set aside, or cannot be
    // written). The analysis thread; returns at once.
    virtual void EventStoreChanged(const QString& state, const QString& notice) {}
};
