#include "engine/SegmentLength.h"

#include "settings/SettingsStore.h"

#include <cstdlib>

namespace {
// Seconds from WARDEX_SEGMENT_SECONDS, 0 when it is not set or not a usable number.
long SeamSeconds()
{
    const char* v = std::getenv("WARDEX_SEGMENT_SECONDS");
    if (!v || !*v)
        return 0;
    char* end = nullptr;
    long s = std::strtol(v, &end, 10);
    return (*end == '\0' && s >= 1 && s <= 86400) ? s : 0;
}
}  // namespace

uint64_t SegmentLengthMs()
{
    int32_t hours = theSettings.rinterval;
    if (hours <= 0)
        return 0;
    if (long s = SeamSeconds())
        return static_cast<uint64_t>(s) * 1000u;
    return static_cast<uint64_t>(hours) * 3600000ull;
}

int EngineTimerIntervalMs() { return SeamSeconds() ? 1000 : 60000; }
