#include "platform/ThreadStart.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace {
std::mutex g_faultMutex;
std::function<bool()> g_fault;
std::atomic<bool> g_refused{false};
}

bool ThreadStartWasRefused() { return g_refused.load(); }

void SetThreadStartFault(std::function<bool()> fail)
{
    std::lock_guard lock(g_faultMutex);
    g_fault = std::move(fail);
}

std::thread StartThread(std::function<void()> body)
{
    std::function<bool()> fault;
    {
        std::lock_guard lock(g_faultMutex);
        fault = g_fault;
    }
    if (fault && fault())
        throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error&) {
        g_refused = true;
        throw;
    }
}

bool TryStartThread(std::thread& out, std::function<void()> body)
{
    try {
        out = StartThread(std::move(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
