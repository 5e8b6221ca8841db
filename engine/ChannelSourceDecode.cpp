// ChannelSource: a network camera's decoding thread, which decodes what the users of its pictures
// need from the packets its reader queued, and gives way when it falls behind.
#include "engine/ChannelSource.h"

#include "devices/PacketDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>

namespace {

std::mutex g_decodeHookMutex;
std::shared_ptr<std::function<void()>> g_decodeHook;

void RunDecodeHook()
{
    std::shared_ptr<std::function<void()>> hook;
    {
        std::lock_guard lock(g_decodeHookMutex);
        hook = g_decodeHook;
    }
    if (hook && *hook)
        (*hook)();
}

}  // namespace

void ChannelSource::SetDecodeHook(std::function<void()> hook)
{
    std::lock_guard lock(g_decodeHookMutex);
    g_decodeHook = hook ? std::make_shared<std::function<void()>>(std::move(hook)) : nullptr;
}

void ChannelSource::DecodeLoop()
{
    PacketDecoder decoder;
    int connection = -1;
    DecodeQueue::Item item;
    cv::Mat frame;
    while (!m_stop.load()) {
        // Nothing to decode (a hidden window, no detection): the thread looks in rarely, a
        // new packet wakes it at once.
        const bool idle = AffordedNeed() == PictureNeed::None && m_reduced.load() == 0;
        if (!m_decodes.Pop(item, idle ? 1000 : 250)) {
            if (AffordedNeed() == PictureNeed::None) {
                decoder.SetNeed(PictureNeed::None);  // nobody looks: the decoder's memory goes
                frame.release();
            }
            AdaptDecoding();
            continue;
        }
        if (item.connection != connection) {
            AVCodecParameters* par = avcodec_parameters_alloc();
            if (par && m_decodes.Parameters(item.connection, par))
                decoder.Reset(par);
            avcodec_parameters_free(&par);
            connection = item.connection;
        }
        if (item.afterGap)
            decoder.Restart();
        decoder.SetNeed(AffordedNeed());
        RunDecodeHook();
        const int64_t pts = item.packet->pts;
        if (decoder.Feed(*item.packet)) {
            while (decoder.Receive()) {
                m_mainDecoded = decoder.Decoded();
                const cv::Size fit = Fit();
                if (!m_gate.Take(NowMs()) || !decoder.Picture(frame, fit))
                    continue;
                // A picture decoded from a later or earlier packet (B-pictures) was taken that
                // much later or earlier.
                auto taken = item.taken;
                const AVRational tb = m_net ? m_net->VideoTimeBase() : AVRational{0, 1};
                if (decoder.Pts() != AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE && tb.den > 0 && tb.num > 0)
                    taken += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(av_q2d(tb) * static_cast<double>(decoder.Pts() - pts)));
                ++m_handed;
                Hand(frame, std::min(taken, item.arrival), &fit);
            }
        }
        DecodeQueue::Free(item);
        AdaptDecoding();
    }
    DecodeQueue::Free(item);
}

void ChannelSource::AdaptDecoding()
{
    const auto now = std::chrono::steady_clock::now();
    const int64_t overflows = m_decodes.Overflows();
    if (overflows != m_overflowsSeen) {
        // Fell behind: the analysis and the preview give way, a step at a time.
        m_overflowsSeen = overflows;
        if (m_reduced.load() > 0)
            m_reducedHoldMs = std::min(kReducedLongestMs, m_reducedHoldMs * 2);
        m_reduced = std::min(kMostReduced, m_reduced.load() + 1);
        m_reducedUntil = now + std::chrono::milliseconds(m_reducedHoldMs);
    } else if (m_reduced.load() > 0 && now >= m_reducedUntil) {
        // Kept up for a while: one step back towards every picture.
        m_reduced = m_reduced.load() - 1;
        m_reducedUntil = now + std::chrono::milliseconds(m_reducedHoldMs);
    }
}
