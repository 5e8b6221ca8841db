// Length of a recording segment and the period of the engine's timer that watches it. Any thread.
#pragma once
#include <cstdint>

// The segment length in milliseconds: the setting main/rinterval in hours; 0 when segments are
// off (rinterval 0 or less). Test and benchmark seam: WARDEX_SEGMENT_SECONDS, read only when set
// to a whole number of seconds from 1 to 86400, replaces the hours (segments stay off with
// rinterval 0), so a segment boundary can be reached without waiting an hour.
uint64_t SegmentLengthMs();
// Period of the engine's timer: 60 s; 1 s while WARDEX_SEGMENT_SECONDS is set, so that short
// segments end on time.
int EngineTimerIntervalMs();
