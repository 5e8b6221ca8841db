/*
 * Push clones each packet under the mutex and Pop hands out the oldest, waiting on the condition
 * variable; the item's packet then belongs to the caller, who frees it with Free. The codec
 * parameters of the newest connection are kept for Parameters. Falling behind drops everything,
 * counts an overflow and flags the next item afterGap.
 */
#include "engine/DecodeQueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

DecodeQueue::~DecodeQueue()
{
    Clear();
    avcodec_parameters_free(&m_par);
}

void DecodeQueue::Free(Item& item) { av_packet_free(&item.packet); }

void DecodeQueue::DropAllLocked()
{
    for (Item& item : m_items)
        Free(item);
    m_items.clear();
    m_dropped = true;
}

void DecodeQueue::Push(const AVPacket& packet, int connection, const AVCodecParameters* par, Clock::time_point arrival,
                       Clock::time_point taken)
{
    AVPacket* copy = av_packet_clone(&packet);
    if (!copy)
        return;
    {
        std::lock_guard lock(m_mutex);
        // The connection is noted only after a good copy, so a failed copy is tried again with the
        // next packet.
        if (connection != m_parConnection && par) {
            if (!m_par)
                m_par = avcodec_parameters_alloc();
            if (m_par && avcodec_parameters_copy(m_par, par) >= 0)
                m_parConnection = connection;
        }
        // Example: the oldest arrived 1600 ms before this one, which is above kMostWaitMs of 1500,
        // so all are dropped.
        const bool tooOld = !m_items.empty() &&
                            arrival - m_items.front().arrival > std::chrono::milliseconds(kMostWaitMs);
        if (m_items.size() >= kMostWaiting || tooOld) {
            DropAllLocked();
            ++m_overflows;
        }
        // Clear also sets m_dropped, so the item after a Clear is flagged too.
        m_items.push_back({copy, connection, arrival, taken, m_dropped});
        m_dropped = false;
    }
    m_cv.notify_one();
}

bool DecodeQueue::Pop(Item& out, int waitMs)
{
    std::unique_lock lock(m_mutex);
    if (m_items.empty() && !m_woken)
        m_cv.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !m_items.empty() || m_woken; });
    if (m_woken || m_items.empty())
        return false;
    out = m_items.front();
    m_items.pop_front();
    return true;
}

void DecodeQueue::Wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_cv.notify_all();
}

void DecodeQueue::Clear()
{
    std::lock_guard lock(m_mutex);
    DropAllLocked();
}

bool DecodeQueue::Parameters(int connection, AVCodecParameters* out) const
{
    std::lock_guard lock(m_mutex);
    return m_par && connection == m_parConnection && avcodec_parameters_copy(out, m_par) >= 0;
}

int64_t DecodeQueue::Overflows() const
{
    std::lock_guard lock(m_mutex);
    return m_overflows;
}
