// Time arithmetic of the recording player: which moment of the day a frame of a recording shows,
// what a typed time such as "14:32" means for a recording, and which frame is due while playing
// at 1x, 2x or 4x. Pure; any thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

// Frame rate as the file states it: rate / scale frames a second.
struct FrameRate {
    uint32_t rate = 0;
    uint32_t scale = 0;
    bool Valid() const { return rate > 0 && scale > 0; }
};

// Milliseconds from the start of the file to the start of frame `frame`.
int64_t FrameMs(int64_t frame, FrameRate r);
// Whole seconds from the start of the file to the start of frame `frame`.
int64_t FrameSecond(int64_t frame, FrameRate r);
// The first frame that starts at or after `seconds` / `ms` into the file (0 before the start).
int64_t FirstFrameAtOrAfter(int64_t seconds, FrameRate r);
int64_t FirstFrameAtOrAfterMs(int64_t ms, FrameRate r);
// Length text "m:ss", or "h:mm:ss" from an hour on, of a number of whole seconds.
std::string FormatLength(int64_t seconds);

// The local time a recording began: the day of its folder and the time in its name.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second);
// The wall-clock second frame `frame` shows: the start of the recording (ms since 1970, see
// RecordingStartMs) plus the frame's position, rounded down as the time label is.
time_t FrameWallTime(int64_t startMs, int64_t frame, FrameRate r);

// A time typed by the user: "14:32", "14:32:10" (also with full-width colons "："), optionally after
// a date "2014-03-01 " as the time label in the pictures shows it.
struct TypedTime {
    bool hasDate = false;
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
};
bool ParseTypedTime(const std::string& text, TypedTime& out);
// The second a typed time means for a recording that starts at `startMs` (ms since 1970) and
// holds `lengthMs` milliseconds: without a date, on the recording's first day, or on the next day
// when the recording runs past midnight. False when no part of that second is within the recording.
bool ResolveTypedTime(const TypedTime& typed, int64_t startMs, int64_t lengthMs, time_t& out);

// When each frame is due while playing: started at a frame and a moment, it runs at `speed` times
// the file's frame rate.
class PlaybackClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    void Start(TimePoint now, int64_t frame, int speed, FrameRate r);
    // The frame that should be on screen at `now` (never before the starting frame).
    int64_t DueFrame(TimePoint now) const;
    // The moment `frame` is due.
    TimePoint DueTime(int64_t frame) const;
    int Speed() const { return m_speed; }

private:
    TimePoint m_start{};
    int64_t m_frame = 0;
    int m_speed = 1;
    FrameRate m_rate;
};
