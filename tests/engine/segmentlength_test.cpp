// Segment length from the setting, and the seam that shortens it for tests and benchmarks.
#include "engine/SegmentLength.h"
#include "settings/SettingsStore.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

TEST(SegmentLength, HoursOrTheSecondsOfTheSeam)
{
    struct Case {
        int32_t hours;
        const char* seconds;  // WARDEX_SEGMENT_SECONDS, null: unset
        uint64_t ms;
        int timerMs;
    };
    const Case cases[] = {
        {1, nullptr, 3600000, 60000},
        {24, nullptr, 86400000, 60000},
        {0, nullptr, 0, 60000},
        {-3, nullptr, 0, 60000},
        {1, "20", 20000, 1000},
        {5, "1", 1000, 1000},
        {0, "20", 0, 1000},          // segments stay off
        {2, "", 7200000, 60000},     // set but empty: not used
        {2, "abc", 7200000, 60000},
        {2, "10s", 7200000, 60000},
        {2, "0", 7200000, 60000},
        {2, "-5", 7200000, 60000},
        {2, "86401", 7200000, 60000},
    };
    const int32_t saved = theSettings.rinterval;
    for (const Case& c : cases) {
        testenv::ScopedEnv seam("WARDEX_SEGMENT_SECONDS", c.seconds);
        theSettings.rinterval = c.hours;
        EXPECT_EQ(SegmentLengthMs(), c.ms) << c.hours << " h, " << (c.seconds ? c.seconds : "unset");
        EXPECT_EQ(EngineTimerIntervalMs(), c.timerMs) << (c.seconds ? c.seconds : "unset");
    }
    theSettings.rinterval = saved;
}
