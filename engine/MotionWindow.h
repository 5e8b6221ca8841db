// What a camera's event analysis tells the recorder that keeps only the time around motion: when
// its motion events began and ended (wall-clock ms). The analysis thread writes it as events begin
// and end; the capture worker reads it once a pass and never waits for the analysis. Any thread.
#pragma once
#include <cstdint>
#include <mutex>

class MotionWindow {
public:
    struct State {
        int64_t lastStartMs = 0;  // start of the latest motion event (0: none yet)
        int64_t openSinceMs = 0;  // start of the event still going on (0: none)
        int64_t lastEndMs = 0;    // end of the latest event that is over (0: none yet)
    };

    void Began(int64_t startMs)
    {
        std::lock_guard lock(m_mutex);
        m_state.lastStartMs = startMs;
        m_state.openSinceMs = startMs;
    }
    void Ended(int64_t endMs)
    {
        std::lock_guard lock(m_mutex);
        m_state.lastEndMs = endMs;
        m_state.openSinceMs = 0;
    }
    State Read() const
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }

private:
    mutable std::mutex m_mutex;
    State m_state;
};
