// PacketRecorderSink recording around motion only: the packets are kept in memory from a key
// picture on, and files take the time around the camera's motion events.
#include "engine/PacketRecorderSink.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

void FreePacket(CopiedPackets::Item& item) { av_packet_free(&item.packet); }

}  // namespace

void PacketRecorderSink::PassAroundMotion(bool lost)
{
    const int64_t nowMs = WallMs(Clock::now());
    const auto now = Clock::now();
    for (Item& item : m_items)
        m_kept.Add(item, WallMs(item.taken), !item.audio && (item.packet->flags & AV_PKT_FLAG_KEY) != 0);
    m_items.clear();  // the kept pictures own the packets now
    const AroundMotion::Plan plan = m_motion->Look();
    if (plan.newEvent) {
        if (m_writer.IsOpen() && plan.fromMs <= m_writtenUntilMs && m_kept.HoldsAfter(m_lastWritten)) {
            m_motion->TakenUp();
        } else if (now >= m_nextTry) {
            EndFile();
            if (const auto* first = m_kept.StartFor(plan.fromMs, m_lastWritten)) {
                m_lastWritten = first->seq - 1;
                WriteKept(plan.untilMs);
                m_following = m_writer.IsOpen();
                if (m_following)
                    m_motion->TakenUp();
            }
        }
    }
    if (m_following) {
        // A file ended by a new connection or lost packets goes on in a new one from the next key
        // picture (Record).
        WriteKept(plan.untilMs);
        // The file stays open after its last picture while a new event could still join on to it.
        if (AroundMotion::MayEnd(plan, nowMs)) {
            EndFile();
            m_following = false;
        }
    }
    if (lost && !m_lost) {
        // Everything the camera gave before its loss is in the file, which ends; the time it still
        // wants goes on in a new file from the first key picture after the return. What is kept
        // and not written cannot join on to the pictures after it.
        EndFile();
        m_kept.Clear(FreePacket);
    }
    m_lost = lost;
    m_kept.Trim(nowMs - AroundMotion::kKeepMs, m_following ? m_lastWritten : INT64_MAX, FreePacket);
    FlushNow();
}

void PacketRecorderSink::WriteKept(int64_t untilMs)
{
    for (const auto& e : m_kept.Entries()) {
        if (e.seq <= m_lastWritten)
            continue;
        if (e.wallMs >= untilMs)
            return;
        Record(e.item);
        m_lastWritten = e.seq;
        if (!e.item.audio)
            m_writtenUntilMs = e.wallMs + 1000;  // a picture stands until the next; cameras give one a second at least
    }
}
