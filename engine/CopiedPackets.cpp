/*
 * Passes a network camera's packets from the reader to the worker under one mutex: the reader
 * announces each connection's streams with NewConnection, then pushes clones tagged with that
 * connection; the worker moves them all out with TakeAll and asks Parameters for the connection an
 * item names. A full queue is emptied and the next item is marked afterGap.
 */
#include "engine/CopiedPackets.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

CopiedPackets::Streams::~Streams()
{
    avcodec_parameters_free(&video);
    avcodec_parameters_free(&audio);
}

CopiedPackets::CopiedPackets() = default;

CopiedPackets::~CopiedPackets()
{
    Release(m_waiting);
    avcodec_parameters_free(&m_video);
    avcodec_parameters_free(&m_audio);
}

namespace {

// A copy of par into *slot (allocated when needed); null par empties the slot.
void Keep(AVCodecParameters** slot, const AVCodecParameters* par)
{
    // avcodec_parameters_free nulls *slot, so a later Parameters sees no stream.
    if (!par) {
        avcodec_parameters_free(slot);
        return;
    }
    if (!*slot)
        *slot = avcodec_parameters_alloc();
    // A failed copy leaves the slot null rather than half filled.
    if (*slot && avcodec_parameters_copy(*slot, par) < 0)
        avcodec_parameters_free(slot);
}

}  // namespace

void CopiedPackets::NewConnection(int connection, const AVCodecParameters* video, AVRational videoTimeBase,
                                  const AVCodecParameters* audio, AVRational audioTimeBase, bool cameraTime)
{
    std::lock_guard lock(m_mutex);
    Keep(&m_video, video);
    Keep(&m_audio, audio);
    m_videoTimeBase = videoTimeBase;
    m_audioTimeBase = audioTimeBase;
    m_cameraTime = cameraTime;
    m_connection = connection;
    m_open = true;
}

void CopiedPackets::EndConnection()
{
    std::lock_guard lock(m_mutex);
    m_open = false;
}

int CopiedPackets::Current() const
{
    std::lock_guard lock(m_mutex);
    // m_connection keeps its last value after EndConnection; only this answer changes.
    return m_open ? m_connection : -1;
}

void CopiedPackets::ReleaseWaitingLocked()
{
    Release(m_waiting);
    m_waitingBytes = 0;
}

void CopiedPackets::Push(const AVPacket& packet, bool audio, Clock::time_point arrival, Clock::time_point taken,
                         cv::Size size)
{
    std::lock_guard lock(m_mutex);
    if (m_disabled)
        return;
    AVPacket* copy = av_packet_clone(&packet);
    if (!copy)
        return;
    // With 63 MiB waiting and a 2 MiB packet, 65 MiB exceeds the limit: every waiting packet is
    // freed and this one is kept alone, flagged afterGap.
    if (m_waitingBytes + static_cast<size_t>(copy->size) > kMostWaitingBytes) {
        // The worker does not keep up: what waits is dropped, and the recording goes on from the
        // next key picture.
        ReleaseWaitingLocked();
        m_dropped = true;
    }
    m_waitingBytes += static_cast<size_t>(copy->size);
    m_waiting.push_back({copy, arrival, taken, size, m_connection, audio, m_dropped});
    m_dropped = false;
}

void CopiedPackets::Disable()
{
    std::lock_guard lock(m_mutex);
    m_disabled = true;
    ReleaseWaitingLocked();
}

void CopiedPackets::TakeAll(std::vector<Item>& out)
{
    std::lock_guard lock(m_mutex);
    // Ownership of the packets moves to out: the pointers are cleared here without being freed.
    out.insert(out.end(), m_waiting.begin(), m_waiting.end());
    m_waiting.clear();
    m_waitingBytes = 0;
}

bool CopiedPackets::Parameters(int connection, Streams& out) const
{
    std::lock_guard lock(m_mutex);
    // Only the latest connection's streams are kept, so an older connection's query fails.
    if (!m_video || connection != m_connection)
        return false;
    Keep(&out.video, m_video);
    Keep(&out.audio, m_audio);
    out.videoTimeBase = m_videoTimeBase;
    out.audioTimeBase = m_audioTimeBase;
    out.cameraTime = m_cameraTime;
    return out.video != nullptr;
}

void CopiedPackets::Release(std::vector<Item>& items)
{
    for (Item& item : items)
        av_packet_free(&item.packet);
    items.clear();
}
