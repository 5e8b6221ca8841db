// The compressed pictures and sound of a network camera on their way from its reader thread to the
// capture worker that copies them into the recording, each with the moment it came and the moment
// it was taken. Any thread.
#pragma once
#include <opencv2/core.hpp>

extern "C" {
#include <libavutil/rational.h>
}

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

struct AVCodecParameters;
struct AVPacket;

class CopiedPackets {
public:
    using Clock = std::chrono::steady_clock;
    struct Item {
        AVPacket* packet = nullptr;  // owned; freed by Release
        Clock::time_point arrival;
        Clock::time_point taken;  // when the picture was taken, as the stream's time stamps tell
        cv::Size size;            // the camera's picture size as last known
        int connection = 0;       // which opening of the camera the packet came through
        bool audio = false;       // of the sound track
        bool afterGap = false;    // packets before this one were dropped (the queue was full)
    };
    // What the muxer of a copy needs to know of a connection's streams.
    struct Streams {
        AVCodecParameters* video = nullptr;  // owned by the caller of Parameters
        AVCodecParameters* audio = nullptr;  // null: no sound track
        AVRational videoTimeBase{0, 1};
        AVRational audioTimeBase{0, 1};
        bool cameraTime = false;  // the time stamps are the camera's own
        ~Streams();
        Streams() = default;
        Streams(const Streams&) = delete;
        Streams& operator=(const Streams&) = delete;
    };
    // Bytes of packets the worker has not taken; more and the waiting ones are dropped (a worker
    // that stopped for half a minute of a 1080p camera).
    static constexpr size_t kMostWaitingBytes = 64u * 1024 * 1024;

    CopiedPackets();
    ~CopiedPackets();
    CopiedPackets(const CopiedPackets&) = delete;
    CopiedPackets& operator=(const CopiedPackets&) = delete;

    // Reader: the streams of a new connection, before its first packet.
    void NewConnection(int connection, const AVCodecParameters* video, AVRational videoTimeBase,
                       const AVCodecParameters* audio, AVRational audioTimeBase, bool cameraTime);
    // Reader: the current connection has ended (the camera is closed).
    void EndConnection();
    // The connection packets come through now; -1 while the camera is closed.
    int Current() const;
    // Reader: a packet of the current connection.
    void Push(const AVPacket& packet, bool audio, Clock::time_point arrival, Clock::time_point taken, cv::Size size);
    // No more packets are kept (the stream is not copied after all); the waiting ones are freed.
    void Disable();
    // Worker: moves every waiting packet to the end of out.
    void TakeAll(std::vector<Item>& out);
    // The streams of a connection, copied into out; false when unknown (a later connection came).
    bool Parameters(int connection, Streams& out) const;
    // Frees the packets of items and empties it.
    static void Release(std::vector<Item>& items);

private:
    void ReleaseWaitingLocked();

    mutable std::mutex m_mutex;
    std::vector<Item> m_waiting;
    size_t m_waitingBytes = 0;
    AVCodecParameters* m_video = nullptr;
    AVCodecParameters* m_audio = nullptr;
    AVRational m_videoTimeBase{0, 1};
    AVRational m_audioTimeBase{0, 1};
    bool m_cameraTime = false;
    int m_connection = -1;
    bool m_open = false;
    bool m_dropped = false;
    bool m_disabled = false;
};
