// Turns at the capture workers' costly work (label, preview, encoding), handed out first come,
// first served, at most `slots` at a time. When the machine is overloaded every camera waits in
// the same queue, so no camera's worker runs twice while another one waits, and all cameras slow
// down alike. A turn that is not had within the caller's limit is worked without one: a worker
// held up elsewhere (a disk that hangs) can slow the others, never stop them. Any thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

class FairTurns {
public:
    explicit FairTurns(int slots);
    FairTurns(const FairTurns&) = delete;
    FairTurns& operator=(const FairTurns&) = delete;

    // Waits for a turn, at most timeoutMs; true when the caller holds one (and must Release it),
    // false when the time ran out first (the caller goes on without a turn).
    bool Acquire(int timeoutMs);
    void Release();
    // Callers waiting for a turn now.
    int Waiting() const;
    int Slots() const { return m_slots; }

    // One turn for the life of the object: taken at construction, given back at its end.
    class Turn {
    public:
        Turn(FairTurns& turns, int timeoutMs) : m_turns(turns), m_held(turns.Acquire(timeoutMs)) {}
        ~Turn()
        {
            if (m_held)
                m_turns.Release();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        bool Held() const { return m_held; }

    private:
        FairTurns& m_turns;
        bool m_held;
    };

private:
    struct Waiter {
        bool granted = false;
    };
    void GrantLocked();

    const int m_slots;
    int m_free;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<Waiter*> m_queue;  // oldest first
};

// The turns of all capture workers of this process: one slot per processor.
FairTurns& CaptureTurns();
