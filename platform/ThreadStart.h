// Starting threads without letting the system's refusal end the program; any thread.
#pragma once
#include <functional>
#include <string>
#include <thread>

// Starts body on a new thread, as the std::thread constructor does, and throws std::system_error
// as it does when the system refuses (a per-user process limit, no memory).
std::thread StartThread(std::function<void()> body);
// Same, into out (which must hold no thread); false instead of the exception, body not run.
bool TryStartThread(std::thread& out, std::function<void()> body);

// True once the system has refused a thread to this process (not the test seam below): other
// libraries' threads may have been refused as well, and whatever they half started is fragile.
bool ThreadStartWasRefused();
// The system's words for the last refusal of a thread (seam included: "Resource temporarily
// unavailable"); empty before any.
std::string ThreadRefusalReason();
// The system's words for a thread start that failed with err (an errno value); what GLib or a
// library reports of a refused thread is told with this too.
void NoteThreadRefusal(int err);
// Starts and joins a thread that does nothing: false (and the refusal noted) when the system
// refuses it now.
bool CanStartThread();

// Test seam: while set, every start asks it first, and a true answer makes that start fail as the
// system would (std::system_error with EAGAIN). An empty function restores real starts only.
void SetThreadStartFault(std::function<bool()> fail);
