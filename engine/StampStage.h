// The stamp: a new picture gets the recording's size and the time label; while the camera gives
// no picture, the no-signal picture with the running time stands for it. Capture worker only.
#pragma once
#include "engine/FrameStage.h"
#include "engine/TimeLabel.h"

class StampStage : public FrameStage {
public:
    // size: the recording's picture size; drawLabel: the time label setting. fitToSize: new
    // pictures are brought to size (they go into a file of that size); else they keep their own
    // (a copied camera's pictures are only seen, and may come from its small stream).
    StampStage(cv::Size size, bool drawLabel, bool fitToSize = true);
    void Pass(FramePass& pass) override;

private:
    const cv::Size m_size;
    const bool m_drawLabel;
    const bool m_fit;
    TimeLabel m_label;
    cv::Mat m_noSignal;  // made at the first loss
    cv::Mat m_sized;
    std::string m_lostLabel;  // the label of the no-signal picture in pass.picture
};
