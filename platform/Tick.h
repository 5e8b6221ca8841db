// Millisecond tick count (wraps every 49.7 days) with a replaceable source for tests. Any thread.
#pragma once
#include <cstdint>
#include <functional>

uint32_t GetTickCount();
// Replaces the tick source; an empty function restores the steady clock.
void SetTickSource(std::function<uint32_t()> source);
