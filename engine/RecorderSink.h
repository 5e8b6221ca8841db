// The recorder sink: hands the stamped picture to the channel's paced writer on every pass (the
// file keeps to wall time with or without a new picture), switches to a new file at a segment
// boundary, pushes the file's data out about once a second, and ends the file at the moment the
// stop was requested. Capture worker only.
#pragma once
#include "engine/FrameStage.h"

class CameraChannel;
class EngineReports;
class SegmentFileCloser;

class RecorderSink : public FrameStage {
public:
    RecorderSink(CameraChannel& channel, EngineReports& reports, SegmentFileCloser& closer);
    void Pass(FramePass& pass) override;
    void Stop(FramePass& pass) override;
    // When the file next needs a frame though no new picture comes (a repeat of the last).
    Clock::time_point NextDue() const override;
    // Every picture goes into the file.
    PictureNeed Need() const override { return PictureNeed::All; }

private:
    CameraChannel& m_channel;
    EngineReports& m_reports;
    SegmentFileCloser& m_closer;
};
