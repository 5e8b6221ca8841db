#include "engine/DetectorStage.h"

#include "engine/CameraChannel.h"
#include "engine/TimeLabel.h"

DetectorStage::DetectorStage(EventAnalyser& analyser, CameraChannel& channel, const std::string& saveFolder,
                             DetectionOptions options, bool drawLabel, std::shared_ptr<MotionWindow> window)
    : m_analyser(analyser), m_channel(channel), m_camera(channel.deviceIndex + 1)
{
    if (drawLabel)
        options.motion.ignoreZones.push_back(TimeLabel(cv::Size(channel.width, channel.height)).Area());
    m_analyser.Attach(m_camera, channel.name, saveFolder, options, std::move(window));
}

DetectorStage::~DetectorStage()
{
    if (m_attached)
        m_analyser.Detach(m_camera);
}

void DetectorStage::Pass(FramePass& pass)
{
    if (!pass.fresh || pass.lost || pass.picture.empty())
        return;
    const Clock::time_point now = Clock::now();
    if (now < m_next)
        return;
    m_next = now + std::chrono::milliseconds(1000 / kAnalysesPerSecond);
    const int64_t wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    m_analyser.Offer(m_camera, pass.picture, wallMs, m_channel.CurrentFileName());
}

void DetectorStage::Stop(FramePass&)
{
    m_analyser.Detach(m_camera);
    m_attached = false;
}
