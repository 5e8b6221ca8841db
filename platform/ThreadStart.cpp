/*
 * Thread creation is wrapped so that a refusal by the system is recorded before it propagates.
 * StartThread first asks the test fault, then constructs the std::thread, and stores the error
 * text on failure. TryStartThread and CanStartThread turn that exception into false. The refused
 * flag is atomic and the reason has its own mutex, so any thread may query either while another
 * records them.
 */
#include "platform/ThreadStart.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace {
std::mutex g_faultMutex;
std::function<bool()> g_fault;
std::atomic<bool> g_refused{false};
std::mutex g_reasonMutex;
std::string g_reason;

void SetReason(const std::error_code& code)
{
    std::lock_guard lock(g_reasonMutex);
    g_reason = code.message();
}
}  // namespace

bool ThreadStartWasRefused() { return g_refused.load(); }

std::string ThreadRefusalReason()
{
    std::lock_guard lock(g_reasonMutex);
    return g_reason;
}

void NoteThreadRefusal(int err)
{
    SetReason(std::error_code(err, std::generic_category()));
    // The reason is stored before the flag is set, so a thread that sees the flag set also finds a
    // reason.
    g_refused = true;
}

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
        // The fault is copied out and called without g_faultMutex held, so a fault that calls
        // SetThreadStartFault does not lock that mutex twice.
        fault = g_fault;
    }
    if (fault && fault()) {
        SetReason(std::error_code(EAGAIN, std::generic_category()));
        throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
    }
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        SetReason(e.code());
        // Only a real refusal sets the flag; the seam above records the reason alone.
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

bool CanStartThread()
{
    std::thread t;
    if (!TryStartThread(t, [] {}))
        return false;
    t.join();
    return true;
}
