// The compressed pictures a network camera's reader hands to the thread that decodes them for the
// preview, photos and motion detection. Bounded: when decoding falls behind (the queue is full, or
// its oldest picture waited too long) every waiting picture is dropped and decoding goes on from
// the next key picture, so the reader never waits and old work never piles up. Any thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

struct AVCodecParameters;
struct AVPacket;

class DecodeQueue {
public:
    using Clock = std::chrono::steady_clock;
    struct Item {
        AVPacket* packet = nullptr;  // owned; freed by Free
        int connection = 0;          // which opening of the camera it came through
        Clock::time_point arrival;
        Clock::time_point taken;     // when its picture was taken
        bool afterGap = false;       // pictures before it were dropped
    };
    // Pictures that may wait, and how long the oldest may wait, before the queue counts as behind.
    static constexpr size_t kMostWaiting = 50;
    static constexpr int kMostWaitMs = 1500;

    DecodeQueue() = default;
    ~DecodeQueue();
    DecodeQueue(const DecodeQueue&) = delete;
    DecodeQueue& operator=(const DecodeQueue&) = delete;

    // Reader: a picture of the given connection (its codec par, kept when a connection is new).
    void Push(const AVPacket& packet, int connection, const AVCodecParameters* par, Clock::time_point arrival,
              Clock::time_point taken);
    // Decoder: the oldest waiting picture, waiting up to waitMs for one; false when none came or
    // Wake was called.
    bool Pop(Item& out, int waitMs);
    // Ends a waiting Pop at once (the camera is stopping).
    void Wake();
    // Drops every waiting picture.
    void Clear();
    // The codec of a connection, copied into out; false when unknown.
    bool Parameters(int connection, AVCodecParameters* out) const;
    // Times the queue fell behind and dropped its pictures.
    int64_t Overflows() const;
    static void Free(Item& item);

private:
    void DropAllLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item> m_items;
    AVCodecParameters* m_par = nullptr;
    int m_parConnection = -1;
    bool m_dropped = false;
    bool m_woken = false;
    int64_t m_overflows = 0;
};
