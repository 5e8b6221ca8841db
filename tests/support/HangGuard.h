// Test helper: runs a call that must return on a thread of its own; one that has not returned
// after `seconds` counts as a hang and ends the test program (the time limits under test are a few
// seconds, so the guard never decides a result on a slow machine).
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace testenv {

template <class F>
auto WithHangGuard(F f, int seconds = 60) -> decltype(f())
{
    auto result = std::async(std::launch::async, std::move(f));
    if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "hang: the call did not return within %d s\n", seconds);
        std::abort();
    }
    return result.get();
}

}  // namespace testenv
