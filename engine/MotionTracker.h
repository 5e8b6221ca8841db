// Turns a camera's analysed pictures into motion events: an event begins when motion is seen in
// kConfirmPictures analysed pictures in a row, and ends when none has been seen for kQuietSeconds
// (its end is the last moment with motion). Pure computation, one thread at a time.
#pragma once
#include "engine/MotionDetector.h"

#include <optional>

class MotionTracker {
public:
    static constexpr int kConfirmPictures = 2;
    static constexpr double kQuietSeconds = 3.0;

    struct Change {
        enum Kind { Began, Ended } kind = Began;
        double start = 0;     // seconds, on the clock the pictures were given with
        double end = 0;       // the last moment with motion (Ended only)
        double strength = 0;  // the largest changed share seen so far
    };

    // One analysed picture taken at t (seconds, never going back). A change when an event began
    // or ended with it.
    std::optional<Change> Feed(const MotionResult& result, double t);
    // Ends an open event now (the run stops); nothing when none is open.
    std::optional<Change> Finish();
    bool Open() const { return m_open; }
    double Strength() const { return m_strength; }

private:
    bool m_open = false;
    int m_run = 0;           // analysed pictures with motion in a row
    double m_runStart = 0;   // when that run began
    double m_lastMotion = 0;
    double m_start = 0;
    double m_strength = 0;
};
