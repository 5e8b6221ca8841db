// The detector stage: hands a few of the camera's stamped pictures a second to the event analysis
// (EventAnalyser), which copies them into its queue or drops them when it is behind; the
// recording never waits for the analysis. Capture worker only.
#pragma once
#include "engine/EventAnalyser.h"
#include "engine/FrameStage.h"

class CameraChannel;

class DetectorStage : public FrameStage {
public:
    static constexpr int kAnalysesPerSecond = 2;

    // The channel's pictures (of its recording's size; the time label's area is left out when
    // drawLabel) go to the analyser, with the channel's current recording.
    DetectorStage(EventAnalyser& analyser, CameraChannel& channel, const std::string& saveFolder,
                  DetectionOptions options, bool drawLabel);
    ~DetectorStage() override;
    void Pass(FramePass& pass) override;
    void Stop(FramePass& pass) override;
    // The analysis takes a few pictures a second; a compressed stream has to be decoded whole
    // for them (its pictures refer to the ones before).
    PictureNeed Need() const override { return PictureNeed::All; }

private:
    EventAnalyser& m_analyser;
    CameraChannel& m_channel;
    const int m_camera;
    bool m_attached = true;
    Clock::time_point m_next{};
};
