// The preview sink: draws each new stamped picture into the camera's cell while anybody can see
// the preview, and keeps the cell's no-signal time running. Capture worker only.
#pragma once
#include "devices/CvvImage.h"
#include "engine/FrameStage.h"

#include <atomic>
#include <string>

class CameraChannel;

class PreviewSink : public FrameStage {
public:
    // shown: whether the preview can be seen now (the host's window is in sight).
    PreviewSink(CameraChannel& channel, const std::atomic<bool>& shown);
    ~PreviewSink() override;  // hands the cell's device context back
    PreviewSink(const PreviewSink&) = delete;
    PreviewSink& operator=(const PreviewSink&) = delete;
    void Pass(FramePass& pass) override;
    // Nothing while nobody sees the preview; the key pictures alone while the cell is much
    // smaller than the camera's picture (kKeyFramesRatio times in width and height: a second's key
    // picture is enough for a thumbnail, and decoding every picture of a large stream costs a share
    // of a core); else every picture.
    PictureNeed Need() const override;
    static constexpr int kKeyFramesRatio = 3;

private:
    CameraChannel& m_channel;
    const std::atomic<bool>& m_shown;
    CDC* m_dc;
    CvvImage m_holder;
    std::string m_lostLabel;
};
