/*
 * Saves a photo of the stamped picture on request. A request, from the state word or from a
 * changed generation, stays pending until a whole, current picture comes, the signal is lost, or
 * kWaitMs pass.
 */
#include "engine/PhotoSink.h"

#include "engine/ChannelReports.h"
#include "engine/EngineReports.h"
#include "engine/EngineState.h"
#include "engine/MonitorEngine.h"
#include "media/OwnFileCatalogue.h"

#include <opencv2/imgcodecs.hpp>

PhotoSink::PhotoSink(std::string saveFolder, int number, const std::atomic<int>& generation,
                     EngineReports& reports, std::shared_ptr<OwnFileCatalogue> catalogue)
    : m_saveFolder(std::move(saveFolder)), m_number(number), m_generation(generation),
      m_reports(reports), m_catalogue(std::move(catalogue)), m_served(generation.load())
{
}

void PhotoSink::Pass(FramePass& pass)
{
    const int wanted = m_generation.load();
    // m_served starts at the generation seen at construction, so only requests made later count. A
    // repeated request restarts the wait.
    if (pass.state == PhotoRequested || wanted != m_served) {
        m_served = wanted;
        m_pending = true;
        m_askedAt = Clock::now();
    }
    if (m_pending && (pass.lost || Clock::now() - m_askedAt > std::chrono::milliseconds(kWaitMs))) {
        m_pending = false;
    } else if (m_pending && pass.current && pass.whole && !pass.picture.empty()) {
        m_pending = false;
        const std::string path = PhotoFileName(m_saveFolder, pass.now, m_number);
        if (cv::imwrite(path, pass.picture) && m_catalogue)
            m_catalogue->Enter(path);
        m_reports.StatusText(FormatStatus(QT_TRANSLATE_NOOP("Status", "截图文件保存在：%s"), m_saveFolder.c_str()));
    }
    if (pass.state == PhotoRequested) {
        int32_t expected = PhotoRequested;
        // The compare-exchange sets the state back to Running only while it still says
        // PhotoRequested, so a state set meanwhile by another thread stays.
        g_monitorState.compare_exchange_strong(expected, Running);
    }
}
