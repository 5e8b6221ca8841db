// What a recording around motion only takes: the camera's newest compressed pictures are kept in
// memory (KeptPictures) so that a file can begin before the moment the analysis reported motion,
// and AroundMotion reads the camera's MotionWindow to say when a file is to begin, up to where it
// takes pictures, and when it may end. Capture worker only.
#pragma once
#include "engine/MotionWindow.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>

class AroundMotion {
public:
    static constexpr int64_t kBeforeMs = 5000;  // kept before an event's start
    static constexpr int64_t kAfterMs = 10000;  // kept after its end
    // How far the analysis may lag behind the pictures with the event's first pictures still kept.
    static constexpr int64_t kLagMs = 3000;
    static constexpr int64_t kKeepMs = kBeforeMs + kLagMs;
    static constexpr int64_t kOpen = std::numeric_limits<int64_t>::max();

    struct Plan {
        bool newEvent = false;  // an event began that no file has taken up yet
        int64_t fromMs = 0;     // its pictures are wanted from here on (newEvent)
        int64_t untilMs = 0;    // a file takes the pictures before this (kOpen while an event lasts)
    };

    explicit AroundMotion(std::shared_ptr<MotionWindow> window) : m_window(std::move(window)) {}
    Plan Look() const
    {
        Plan p;
        const MotionWindow::State st = m_window->Read();
        p.newEvent = st.lastStartMs > m_takenUp;
        p.fromMs = st.lastStartMs - kBeforeMs;
        const int64_t latest = p.newEvent ? st.lastStartMs : m_takenUp;
        p.untilMs = st.openSinceMs != 0 || st.lastEndMs < latest ? kOpen : st.lastEndMs + kAfterMs;
        return p;
    }
    // The new event of the last Look went into a file (a new one, or the open one going on).
    void TakenUp() { m_takenUp = m_window->Read().lastStartMs; }
    // An open file that has taken everything up to untilMs may end: no new event can join on to it
    // from the pictures kept any more.
    static bool MayEnd(const Plan& p, int64_t nowMs) { return p.untilMs != kOpen && nowMs > p.untilMs + kKeepMs; }

private:
    std::shared_ptr<MotionWindow> m_window;
    int64_t m_takenUp = 0;  // start of the latest event a file has taken up
};

// The newest compressed pictures of a camera, each with its wall-clock moment and whether it is a
// key picture, numbered in order.
template <class T>
class KeptPictures {
public:
    struct Entry {
        T item;
        int64_t seq = 0;
        int64_t wallMs = 0;
        bool key = false;
    };

    void Add(T item, int64_t wallMs, bool key) { m_entries.push_back({std::move(item), m_next++, wallMs, key}); }
    const std::deque<Entry>& Entries() const { return m_entries; }
    // Every picture numbered after seq is still kept.
    bool HoldsAfter(int64_t seq) const { return m_entries.empty() || m_entries.front().seq <= seq + 1; }
    // Where a file wanting pictures from fromMs begins: the last key picture at or before fromMs,
    // else the first key picture kept; only pictures numbered after `after`. Null when none.
    const Entry* StartFor(int64_t fromMs, int64_t after) const
    {
        const Entry* best = nullptr;
        for (const Entry& e : m_entries) {
            if (!e.key || e.seq <= after)
                continue;
            if (!best || e.wallMs <= fromMs)
                best = &e;
            if (e.wallMs > fromMs)
                break;
        }
        return best;
    }
    // Lets go of the pictures before the last key picture at or before keepFromMs, but none
    // numbered after keepAfter; drop(item) is called for each.
    template <class Drop>
    void Trim(int64_t keepFromMs, int64_t keepAfter, Drop drop)
    {
        size_t n = 0;
        for (size_t i = 1; i < m_entries.size() && m_entries[i].wallMs <= keepFromMs; ++i)
            if (m_entries[i].key)
                n = i;
        while (n > 0 && m_entries[n - 1].seq > keepAfter)
            --n;
        for (size_t i = 0; i < n; ++i) {
            drop(m_entries.front().item);
            m_entries.pop_front();
        }
    }
    template <class Drop>
    void Clear(Drop drop)
    {
        for (Entry& e : m_entries)
            drop(e.item);
        m_entries.clear();
    }

private:
    std::deque<Entry> m_entries;
    int64_t m_next = 0;
};
