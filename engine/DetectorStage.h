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
    // drawLabel) go to the analyser, with the channel's current recording. The camera's motion
    // events are also told to window when one is given.
    DetectorStage(EventAnalyser& analyser, CameraChannel& channel, const std::string& saveFolder,
                  DetectionOptions options, bool drawLabel, std::shared_ptr<MotionWindow> window = nullptr);
    ~DetectorStage() override;
    void Pass(FramePass& pass) override;
    void Stop(FramePass& pass) override;

private:
    EventAnalyser& m_analyser;
    CameraChannel& m_channel;
    const int m_camera;
    bool m_attached = true;
    Clock::time_point m_next{};
};
