/*
 * Passes a live camera's fresh pictures to the EventAnalyser at most kAnalysesPerSecond times a
 * second. The camera is attached at construction and again whenever the ignore-zone generation
 * moves. A turn to lost is told once, with the wall time of its last picture, so open events end
 * there.
 */
#include "engine/DetectorStage.h"

#include "engine/CameraChannel.h"
#include "engine/TimeLabel.h"

DetectorStage::DetectorStage(EventAnalyser& analyser, CameraChannel& channel, const std::string& saveFolder,
                             DetectionOptions options, bool drawLabel, IgnoreZoneSource zones,
                             std::shared_ptr<MotionWindow> window)
    : m_analyser(analyser), m_saveFolder(saveFolder), m_options(std::move(options)), m_zones(std::move(zones)),
      m_window(std::move(window)), m_channel(channel), m_camera(channel.number)
{
    if (drawLabel)
        m_options.motion.ignoreZones.push_back(TimeLabel(cv::Size(channel.width, channel.height)).Area());
    Attach();
}

void DetectorStage::Attach()
{
    DetectionOptions options = m_options;
    if (m_zones.generation)
        m_zonesSeen = m_zones.generation->load();
    if (m_zones.read)
        for (const cv::Rect2f& z : m_zones.read())
            options.motion.ignoreZones.push_back(z);
    m_analyser.Attach(m_camera, m_channel.name, m_saveFolder, options, m_window);
}

DetectorStage::~DetectorStage()
{
    if (m_attached)
        m_analyser.Detach(m_camera);
}

void DetectorStage::Pass(FramePass& pass)
{
    if (pass.lost != m_lost) {
        m_lost = pass.lost;
        if (m_lost && m_lastPictureMs > 0)
            m_analyser.Lost(m_camera, m_lastPictureMs);
    }
    if (!pass.fresh || pass.lost || pass.picture.empty())
        return;
    const int64_t wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    m_lastPictureMs = wallMs;
    // This is checked before the throttle, so new zones apply from the next fresh picture even
    // when that picture is not offered.
    if (m_zones.generation && m_zones.generation->load() != m_zonesSeen)
        Attach();
    const Clock::time_point now = Clock::now();
    if (now < m_next)
        return;
    // With kAnalysesPerSecond at 2, the next offer comes 500 ms later; m_next starts at the
    // clock's epoch, so the first picture goes.
    m_next = now + std::chrono::milliseconds(1000 / kAnalysesPerSecond);
    m_analyser.Offer(m_camera, pass.picture, wallMs, m_channel.CurrentFileName());
}

void DetectorStage::Stop(FramePass&)
{
    m_analyser.Detach(m_camera);
    // This is noted so the destructor does not detach a second time.
    m_attached = false;
}
