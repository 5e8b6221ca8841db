// The times of one copied track in its file: the camera's clock moved so that the file starts at
// 0, decode times kept strictly increasing, jumps of the camera's clock absorbed while real gaps
// stay. All times in microseconds. Used by the thread of the writer that owns it.
#pragma once
#include <cstdint>

class CopyTimeline {
public:
    // Marks a time the camera did not give.
    static constexpr int64_t kNone = INT64_MIN;
    // A clock step larger than what the arrival times say by more than this is a jump.
    static constexpr int64_t kJumpSlackUs = 5'000'000;
    // Presentation times of a track with B-pictures may go back by this much without a jump.
    static constexpr int64_t kReorderSlackUs = 1'000'000;

    struct Times {
        int64_t pts = 0;
        int64_t dts = 0;
    };

    // reorders: the track may have pictures out of decode order (B-pictures).
    explicit CopyTimeline(bool reorders = false) : m_reorders(reorders) {}

    // The first timed packet of this track takes the clock of `other` (another track of the
    // same camera), unless that puts it more than a second away from where the arrival times
    // say it belongs; then the arrival times place it.
    void Beside(const CopyTimeline& other);

    // The file times of one packet: pts, dts as the camera gave them (kNone when missing), arrival
    // on a steady clock, key: a key picture (closed: nothing after it shows before it).
    Times Place(int64_t pts, int64_t dts, int64_t arrivalUs, bool key);

    bool Started() const { return m_hasLast; }
    bool Reorders() const { return m_reorders; }
    // The largest presentation time so far (0 before the first packet).
    int64_t MaxPts() const { return m_maxPts; }

private:
    int64_t Offset(int64_t clock, int64_t arrivalUs, bool untimedDts);

    bool m_reorders;
    bool m_hasOffset = false;
    int64_t m_offset = 0;
    bool m_hasLast = false;
    bool m_lastTimed = false;
    int64_t m_lastClock = 0;     // the camera's clock of the last timed packet
    int64_t m_lastFileClock = 0;  // where the last packet's clock went in the file
    int64_t m_firstFileClock = 0;
    int64_t m_lastArrival = 0;
    int64_t m_lastDts = 0;
    int64_t m_maxPts = 0;
    // Set by Beside: the other track's clock and where it stood.
    bool m_hasRef = false;
    bool m_refHasOffset = false;
    int64_t m_refOffset = 0, m_refFile = 0, m_refArrival = 0;
};
