#include "engine/CopiedPackets.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

CopiedPackets::CopiedPackets() = default;

CopiedPackets::~CopiedPackets()
{
    Release(m_waiting);
    avcodec_parameters_free(&m_par);
}

void CopiedPackets::Push(const AVPacket& packet, std::chrono::steady_clock::time_point arrival, cv::Size size,
                         int connection, const AVCodecParameters* par)
{
    std::lock_guard lock(m_mutex);
    if (m_disabled)
        return;
    AVPacket* copy = av_packet_clone(&packet);
    if (!copy)
        return;
    if (connection != m_parConnection && par) {
        if (!m_par)
            m_par = avcodec_parameters_alloc();
        if (m_par && avcodec_parameters_copy(m_par, par) >= 0)
            m_parConnection = connection;
    }
    if (m_waiting.size() >= kMostWaiting) {
        // The worker does not keep up: what waits is dropped, and the recording goes on from the
        // next key picture.
        Release(m_waiting);
        m_dropped = true;
    }
    m_waiting.push_back({copy, arrival, size, connection, m_dropped});
    m_dropped = false;
}

void CopiedPackets::Disable()
{
    std::lock_guard lock(m_mutex);
    m_disabled = true;
    Release(m_waiting);
}

void CopiedPackets::TakeAll(std::vector<Item>& out)
{
    std::lock_guard lock(m_mutex);
    out.insert(out.end(), m_waiting.begin(), m_waiting.end());
    m_waiting.clear();
}

bool CopiedPackets::Parameters(int connection, AVCodecParameters* out) const
{
    std::lock_guard lock(m_mutex);
    return m_par && connection == m_parConnection && avcodec_parameters_copy(out, m_par) >= 0;
}

void CopiedPackets::Release(std::vector<Item>& items)
{
    for (Item& item : items)
        av_packet_free(&item.packet);
    items.clear();
}
