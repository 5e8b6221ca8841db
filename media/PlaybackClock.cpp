/*
 * Frame and time arithmetic for the player, using 128-bit intermediates so that frame × rate
 * products cannot overflow. It also parses typed times and maps them to local seconds inside a
 * recording. PlaybackClock paces frames against the steady clock.
 */
#include "media/PlaybackClock.h"

#include "media/RecordingNames.h"

#include <algorithm>
#include <cstdio>

namespace {

using Wide = __int128;

// Reads 1 or 2 digits at s[pos]; advances pos.
bool Digits(const std::string& s, size_t& pos, int maxDigits, int& value)
{
    size_t start = pos;
    int v = 0;
    while (pos < s.size() && pos - start < static_cast<size_t>(maxDigits) && s[pos] >= '0' && s[pos] <= '9')
        v = v * 10 + (s[pos++] - '0');
    // With no digit at pos, value is left untouched and false is returned.
    if (pos == start)
        return false;
    value = v;
    return true;
}

std::string Normalised(const std::string& text)
{
    // Full-width colons (U+FF1A) and spaces (U+3000) as an input method types them.
    std::string s;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "\xEF\xBC\x9A") == 0) {
            s += ':';
            i += 3;
        } else if (text.compare(i, 3, "\xE3\x80\x80") == 0) {
            s += ' ';
            i += 3;
        } else {
            s += text[i++];
        }
    }
    // Spaces and tabs are trimmed at both ends; an all-blank text becomes empty.
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool InRecording(time_t t, int64_t startMs, int64_t lengthMs)
{
    const int64_t ms = static_cast<int64_t>(t) * 1000;
    // Second t counts when any millisecond of it overlaps [startMs, startMs + lengthMs): with
    // startMs 1000500, t = 1000 covers 1000000..1000999 and counts.
    return ms + 999 >= startMs && ms < startMs + lengthMs;
}

// Rounds toward minus infinity: FloorDiv(-1500, 1000) is -2, where plain division gives -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

int64_t FrameMs(int64_t frame, FrameRate r)
{
    if (!r.Valid() || frame <= 0)
        return 0;
    // Truncated: at 30000/1001, frame 30 gives 30·1001·1000/30000 = 1001 ms.
    return static_cast<int64_t>(static_cast<Wide>(frame) * r.scale * 1000 / r.rate);
}

int64_t FrameSecond(int64_t frame, FrameRate r)
{
    if (!r.Valid() || frame <= 0)
        return 0;
    return static_cast<int64_t>(static_cast<Wide>(frame) * r.scale / r.rate);
}

int64_t FirstFrameAtOrAfter(int64_t seconds, FrameRate r)
{
    if (!r.Valid() || seconds <= 0)
        return 0;
    // Rounds up: at 30000/1001, one second gives 31000/1001 = 30, and frame 30 starts at 1.001 s.
    return static_cast<int64_t>((static_cast<Wide>(seconds) * r.rate + r.scale - 1) / r.scale);
}

int64_t FirstFrameAtOrAfterMs(int64_t ms, FrameRate r)
{
    if (!r.Valid() || ms <= 0)
        return 0;
    const Wide den = static_cast<Wide>(r.scale) * 1000;
    return static_cast<int64_t>((static_cast<Wide>(ms) * r.rate + den - 1) / den);
}

std::string FormatLength(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    char buf[32];
    // 3725 s gives "1:02:05"; 65 s gives "1:05"; a negative input gives "0:00".
    const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                 static_cast<long long>(s));
    else
        snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s));
    return buf;
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm tmv = {};
    tmv.tm_year = year - 1900;
    tmv.tm_mon = month - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = hour;
    tmv.tm_min = minute;
    tmv.tm_sec = second;
    // -1 lets mktime choose daylight saving, and mktime normalises an out-of-range day such as the
    // 32nd into the next month.
    tmv.tm_isdst = -1;
    return mktime(&tmv);
}

time_t FrameWallTime(int64_t startMs, int64_t frame, FrameRate r)
{
    return static_cast<time_t>(FloorDiv(startMs + FrameMs(frame, r), 1000));
}

bool ParseTypedTime(const std::string& text, TypedTime& out)
{
    const std::string s = Normalised(text);
    TypedTime t;
    size_t pos = 0;
    // An optional date as the label shows it: "YYYY-MM-DD" and at least one space.
    if (s.size() > 10 && s[4] == '-' && s[7] == '-' && s[10] == ' ') {
        if (!ParseDayFolderName(s.substr(0, 10), t.year, t.month, t.day))
            return false;
        t.hasDate = true;
        pos = 10;
        while (pos < s.size() && s[pos] == ' ')
            ++pos;
    }
    // The hour takes one or two digits and the minutes exactly two; seconds are optional but must
    // be exactly two and end the text, so "9:05" gives 09:05:00.
    if (!Digits(s, pos, 2, t.hour) || pos >= s.size() || s[pos] != ':')
        return false;
    ++pos;
    size_t minuteStart = pos;
    if (!Digits(s, pos, 2, t.minute) || pos - minuteStart != 2)
        return false;
    if (pos < s.size()) {
        if (s[pos] != ':')
            return false;
        ++pos;
        size_t secondStart = pos;
        if (!Digits(s, pos, 2, t.second) || pos - secondStart != 2 || pos != s.size())
            return false;
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 59)
        return false;
    out = t;
    return true;
}

bool ResolveTypedTime(const TypedTime& typed, int64_t startMs, int64_t lengthMs, time_t& out)
{
    if (typed.hasDate) {
        time_t t = LocalTime(typed.year, typed.month, typed.day, typed.hour, typed.minute, typed.second);
        if (t == static_cast<time_t>(-1) || !InRecording(t, startMs, lengthMs))
            return false;
        out = t;
        return true;
    }
    const auto start = static_cast<time_t>(FloorDiv(startMs, 1000));
    struct tm day;
    if (!localtime_r(&start, &day))
        return false;
    // Day tm_mday + 1 is normalised by mktime; a recording starting at 23:50 for 20 minutes
    // resolves "00:05" on the second pass.
    for (int extraDays = 0; extraDays <= 1; ++extraDays) {
        time_t t = LocalTime(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday + extraDays, typed.hour, typed.minute,
                             typed.second);
        if (t != static_cast<time_t>(-1) && InRecording(t, startMs, lengthMs)) {
            out = t;
            return true;
        }
    }
    return false;
}

void PlaybackClock::Start(TimePoint now, int64_t frame, int speed, FrameRate r)
{
    m_start = now;
    m_frame = frame;
    // A speed of at least 1 keeps the divisions in DueFrame and DueTime from dividing by zero.
    m_speed = std::max(1, speed);
    m_rate = r;
}

int64_t PlaybackClock::DueFrame(TimePoint now) const
{
    if (!m_rate.Valid() || now <= m_start)
        return m_frame;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_start).count();
    // Truncated: at 25/1 and speed 2, one second after Start gives 50 frames on.
    const Wide frames = static_cast<Wide>(ns) * m_rate.rate * m_speed / (static_cast<Wide>(m_rate.scale) * 1000000000);
    return m_frame + static_cast<int64_t>(frames);
}

PlaybackClock::TimePoint PlaybackClock::DueTime(int64_t frame) const
{
    if (!m_rate.Valid() || frame <= m_frame)
        return m_start;
    const Wide num = static_cast<Wide>(frame - m_frame) * m_rate.scale * 1000000000;
    const Wide den = static_cast<Wide>(m_rate.rate) * m_speed;
    // Rounded up so the returned moment is never before the frame is due by DueFrame.
    const auto ns = static_cast<int64_t>((num + den - 1) / den);
    return m_start + std::chrono::nanoseconds(ns);
}
