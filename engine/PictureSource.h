// The source of a camera's pipeline: the camera's reader (ChannelSource) hands over its newest
// picture, or, for a channel given an open capture and no reader, the worker reads the capture
// itself. It also watches the signal and tells the cell, the status line and the host when the
// camera stops giving pictures and when it gives them again. Capture worker only.
#pragma once
#include "engine/FrameStage.h"

#include <string>

class CameraChannel;
class ChannelSource;
class EngineReports;

class PictureSource {
public:
    PictureSource(CameraChannel& channel, EngineReports& reports);
    // Starts the camera's reader; false when the system refuses it a thread.
    bool Start();
    // Waits up to waitMs for the camera's next picture: pass.incoming and pass.fresh.
    void Wait(FramePass& pass, int waitMs);
    // Whether the camera gives pictures now (pass.lost; no fresh picture while lost), told to the
    // cell and the host when it changes. Needs pass.label.
    void CheckSignal(FramePass& pass);
    // Tells the camera's reader how many pictures the stages need decoded.
    void SetNeed(PictureNeed need, cv::Size fit);
    // Paces a capture read by the worker itself; a reader paces the worker by its pictures.
    void Pause() const;
    // Asks the reader to end, and waits for it.
    void RequestStop();
    void Stop();

private:
    CameraChannel& m_channel;
    EngineReports& m_reports;
    ChannelSource* m_feed;
    bool m_lost = false;
    std::string m_reason;  // why the camera gives no pictures, as last shown
    bool m_reducedTold = false;  // that its decoding gave way was said
};
