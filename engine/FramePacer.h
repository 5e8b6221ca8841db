// The frame pacing of a recording against the clock: the file's time is cut into slots of one
// frame each, the first frame in the middle of the first slot; every slot that has ended without a
// picture of its own repeats the last one, and a new picture also fills the slot it came in,
// unless that slot already has one. A gap in the worker is filled up to a limit. One thread.
#pragma once
#include <chrono>
#include <cstdint>

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    bool Started() const { return m_started; }
    void Reset() { m_started = false; }
    // Starts the slots at now, fps of them a second.
    void Start(Clock::time_point now, double fps);
    // The number of frames the recording is to hold by now (a new picture also fills its own slot).
    // When more than maxFillSeconds of slots are missing, the missing ones before are given up.
    int64_t Due(Clock::time_point now, bool newPicture, int maxFillSeconds);
    // One frame went in.
    void Wrote() { ++m_written; }
    int64_t Written() const { return m_written; }
    // Where slot k begins.
    Clock::time_point SlotStart(int64_t k) const;
    // The end of the first slot without a frame.
    Clock::time_point NextDue() const { return SlotStart(m_written + 1); }

private:
    bool m_started = false;
    double m_fps = 0;
    Clock::time_point m_base;
    int64_t m_written = 0;
};
