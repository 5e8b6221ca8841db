#include "media/CopyTimeline.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Where the arrival times put a track beside another one, at most this far from the other's clock.
constexpr int64_t kBesideSlackUs = 1'000'000;

}  // namespace

void CopyTimeline::Beside(const CopyTimeline& other)
{
    m_hasRef = true;
    m_refHasOffset = other.m_hasOffset;
    m_refOffset = other.m_offset;
    m_refFile = other.m_lastFileClock;
    m_refArrival = other.m_lastArrival;
}

int64_t CopyTimeline::Offset(int64_t clock, int64_t arrivalUs, bool untimedDts)
{
    const int64_t step = m_hasLast ? std::max<int64_t>(arrivalUs - m_lastArrival, 1) : 0;
    if (!m_hasOffset) {
        m_hasOffset = true;
        // A stream whose first packets came without a time, and whose clock then starts near 0
        // (as a demuxer that counts from the stream's first packet has it): the clock's 0 was
        // that first packet. With B-pictures the first times seen lie ahead of it.
        if (m_hasLast && clock >= 0 && clock <= kReorderSlackUs + step)
            return m_offset = m_firstFileClock;
        int64_t expected = m_hasLast ? m_lastFileClock + step : 0;
        if (m_hasRef && !m_hasLast) {
            expected = m_refFile + (arrivalUs - m_refArrival);
            if (m_refHasOffset && std::llabs(clock + m_refOffset - expected) <= kBesideSlackUs)
                return m_offset = m_refOffset;
        }
        return m_offset = expected - clock;
    }
    if (!m_lastTimed)
        return m_offset;
    // A clock that goes back, or on by far more than the time that has passed, jumped: the file
    // goes on from its last time. A step the arrival times confirm is a real gap and stays.
    const int64_t since = std::max<int64_t>(arrivalUs - m_lastArrival, 0);
    const int64_t back = untimedDts ? kReorderSlackUs : 0;
    const int64_t delta = clock - m_lastClock;
    if (delta < -back || delta > since + kJumpSlackUs)
        m_offset = m_lastFileClock + step - clock;
    return m_offset;
}

CopyTimeline::Times CopyTimeline::Place(int64_t pts, int64_t dts, int64_t arrivalUs, bool key)
{
    const bool hasPts = pts != kNone, hasDts = dts != kNone;
    const int64_t clock = hasDts ? dts : pts;
    int64_t fileClock;
    if (clock != kNone) {
        fileClock = clock + Offset(clock, arrivalUs, !hasDts);
    } else {
        // No time at all: just after the packet before, as far as the arrival times say.
        fileClock = m_hasLast ? m_lastFileClock + std::max<int64_t>(arrivalUs - m_lastArrival, 1) : 0;
    }
    Times t;
    t.pts = hasPts ? pts + m_offset : fileClock;
    if (hasPts && m_hasLast && t.pts < m_maxPts)
        m_reorders = true;
    if (hasDts)
        t.dts = dts + m_offset;
    else if (!m_reorders || key)
        t.dts = t.pts;
    else
        t.dts = m_lastDts + 1;  // the decode order is all the file needs of it
    if (m_hasLast && t.dts <= m_lastDts)
        t.dts = m_lastDts + 1;
    t.pts = std::max(t.pts, t.dts);

    m_maxPts = m_hasLast ? std::max(m_maxPts, t.pts) : t.pts;
    m_lastDts = t.dts;
    if (!m_hasLast)
        m_firstFileClock = fileClock;
    m_lastFileClock = clock != kNone ? clock + m_offset : fileClock;
    m_lastArrival = arrivalUs;
    m_lastTimed = clock != kNone;
    if (m_lastTimed)
        m_lastClock = clock;
    m_hasLast = true;
    return t;
}
