/*
 * Counts pictures with motion in a row; the kConfirmPictures-th opens an event dated from the
 * run's first picture, and kQuietSeconds after the last motion, or Finish, closes it.
 */
#include "engine/MotionTracker.h"

#include <algorithm>

std::optional<MotionTracker::Change> MotionTracker::Feed(const MotionResult& result, double t)
{
    if (result.motion) {
        // A new run resets the strength only outside an event, so an open event keeps its largest
        // share.
        if (m_run++ == 0) {
            m_runStart = t;
            if (!m_open)
                m_strength = 0;
        }
        m_lastMotion = t;
        m_strength = std::max(m_strength, result.strength);
        if (!m_open && m_run >= kConfirmPictures) {
            m_open = true;
            m_start = m_runStart;
            return Change{Change::Began, m_start, 0, m_strength};
        }
        return std::nullopt;
    }
    m_run = 0;
    if (m_open && t - m_lastMotion >= kQuietSeconds)
        return Finish();
    return std::nullopt;
}

std::optional<MotionTracker::Change> MotionTracker::Finish()
{
    if (!m_open)
        return std::nullopt;
    m_open = false;
    m_run = 0;
    return Change{Change::Ended, m_start, m_lastMotion, m_strength};
}
