#include "engine/FramePacer.h"

void FramePacer::Start(Clock::time_point now, double fps)
{
    m_started = true;
    m_fps = fps;
    // The first frame stands in the middle of its slot, so pictures that come at the recording's
    // rate fall between the slot boundaries and each fills a slot of its own, however they jitter.
    m_base = now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(0.5 / fps));
    m_written = 0;
}

int64_t FramePacer::Due(Clock::time_point now, bool newPicture, int maxFillSeconds)
{
    const double elapsed = std::chrono::duration<double>(now - m_base).count();
    const int64_t ended = static_cast<int64_t>(elapsed * m_fps);
    const int64_t due = newPicture ? ended + 1 : ended;
    const int64_t maxCatchUp = static_cast<int64_t>(m_fps * maxFillSeconds) + 1;
    if (due - m_written > maxCatchUp)
        m_written = due - maxCatchUp;
    return due;
}

FramePacer::Clock::time_point FramePacer::SlotStart(int64_t k) const
{
    return m_base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k / m_fps));
}
