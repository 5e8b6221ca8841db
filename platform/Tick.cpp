/*
 * Returns the steady clock in milliseconds, cut to 32 bits, unless a tick source installed under
 * g_tickMutex answers instead.
 */
#include "platform/Tick.h"

#include <chrono>
#include <mutex>

namespace {
std::mutex g_tickMutex;
std::function<uint32_t()> g_tickSource;
}

uint32_t GetTickCount()
{
    {
        std::lock_guard lock(g_tickMutex);
        if (g_tickSource)
            return g_tickSource();
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
    // Only the low 32 bits are kept, so the count goes from 4294967295 back to 0.
    return static_cast<uint32_t>(ms);
}

void SetTickSource(std::function<uint32_t()> source)
{
    std::lock_guard lock(g_tickMutex);
    g_tickSource = std::move(source);
}
