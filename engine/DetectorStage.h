// The detector stage: hands a few of the camera's stamped pictures a second to the event analysis
// (EventAnalyser), which copies them into its queue or drops them when it is behind; the
// recording never waits for the analysis. A lost camera's open events end with its last picture.
// Capture worker only.
#pragma once
#include "engine/EventAnalyser.h"
#include "engine/FrameStage.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CameraChannel;

// Where a detector stage finds the camera's ignore zones (fractions of the picture) while it runs:
// read once at the start and again whenever the generation has moved on.
struct IgnoreZoneSource {
    const std::atomic<uint64_t>* generation = nullptr;
    std::function<std::vector<cv::Rect2f>()> read;
};

class DetectorStage : public FrameStage {
public:
    static constexpr int kAnalysesPerSecond = 2;

    // The channel's pictures (of its recording's size; the time label's area and the ignore zones
    // are left out) go to the analyser, with the channel's current recording. New zones take
    // effect with the next picture, against a new background. The camera's motion events are also
    // told to window when one is given.
    DetectorStage(EventAnalyser& analyser, CameraChannel& channel, const std::string& saveFolder,
                  DetectionOptions options, bool drawLabel, IgnoreZoneSource zones = {},
                  std::shared_ptr<MotionWindow> window = nullptr);
    ~DetectorStage() override;
    void Pass(FramePass& pass) override;
    void Stop(FramePass& pass) override;
    // The analysis takes a few pictures a second; a compressed stream has to be decoded whole
    // for them (its pictures refer to the ones before).
    PictureNeed Need() const override { return PictureNeed::All; }

private:
    void Attach();

    EventAnalyser& m_analyser;
    const std::string m_saveFolder;
    DetectionOptions m_options;  // without the camera's own zones
    IgnoreZoneSource m_zones;
    uint64_t m_zonesSeen = 0;
    std::shared_ptr<MotionWindow> m_window;
    CameraChannel& m_channel;
    const int m_camera;
    bool m_attached = true;
    bool m_lost = false;
    int64_t m_lastPictureMs = 0;  // when the camera's newest picture came (ms since 1970)
    Clock::time_point m_next{};
};
