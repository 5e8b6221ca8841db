/*
 * Slots go out in arrival order: Acquire takes one at once only when nobody queues, otherwise it
 * parks a Waiter on its own stack in the queue; Release hands freed slots to the oldest waiters
 * under the mutex, then wakes them all.
 */
#include "engine/FairTurns.h"

#include <algorithm>
#include <chrono>
#include <thread>

FairTurns::FairTurns(int slots) : m_slots(std::max(1, slots)), m_free(m_slots) {}

void FairTurns::GrantLocked()
{
    while (m_free > 0 && !m_queue.empty()) {
        m_queue.front()->granted = true;
        m_queue.pop_front();
        --m_free;
    }
}

bool FairTurns::Acquire(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // A free slot goes to the one who waits longest: a newcomer queues behind the waiting.
    if (m_free > 0 && m_queue.empty()) {
        --m_free;
        return true;
    }
    Waiter self;
    m_queue.push_back(&self);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    // Woken by notify_all, each waiter checks only its own flag, so a slot granted to another one
    // leaves it waiting.
    m_changed.wait_until(lock, until, [&] { return self.granted; });
    if (self.granted)
        return true;
    m_queue.remove(&self);
    return false;
}

void FairTurns::Release()
{
    {
        std::lock_guard lock(m_mutex);
        // Capped at m_slots, so extra Release calls never raise the count above the slots made at
        // construction.
        m_free = std::min(m_slots, m_free + 1);
        GrantLocked();
    }
    m_changed.notify_all();
}

int FairTurns::Waiting() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_queue.size());
}

FairTurns& CaptureTurns()
{
    static FairTurns turns(2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    return turns;
}
