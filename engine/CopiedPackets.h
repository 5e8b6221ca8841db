// The compressed pictures of a network camera on their way from its reader thread to the capture
// worker that copies them into the recording, each with the moment it came. Any thread.
#pragma once
#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

struct AVCodecParameters;
struct AVPacket;

class CopiedPackets {
public:
    struct Item {
        AVPacket* packet = nullptr;  // owned; freed by Release
        std::chrono::steady_clock::time_point arrival;
        cv::Size size;        // the camera's picture size as last decoded
        int connection = 0;   // which opening of the camera the packet came through
        bool afterGap = false;  // packets before this one were dropped (the queue was full)
    };
    // Packets the worker has not taken; more and the waiting ones are dropped.
    static constexpr size_t kMostWaiting = 300;

    CopiedPackets();
    ~CopiedPackets();
    CopiedPackets(const CopiedPackets&) = delete;
    CopiedPackets& operator=(const CopiedPackets&) = delete;

    // Reader: a packet of the given connection (its codec described by par, kept the first time
    // a connection is seen).
    void Push(const AVPacket& packet, std::chrono::steady_clock::time_point arrival, cv::Size size, int connection,
              const AVCodecParameters* par);
    // No more packets are kept (the stream is not copied after all); the waiting ones are freed.
    void Disable();
    // Worker: moves every waiting packet to the end of out.
    void TakeAll(std::vector<Item>& out);
    // The codec of a connection, copied into out; false when unknown.
    bool Parameters(int connection, AVCodecParameters* out) const;
    // Frees the packets of items and empties it.
    static void Release(std::vector<Item>& items);

private:
    mutable std::mutex m_mutex;
    std::vector<Item> m_waiting;
    AVCodecParameters* m_par = nullptr;
    int m_parConnection = -1;
    bool m_dropped = false;
    bool m_disabled = false;
};
