// Test helper: a network camera read with libavformat (RTSP over TCP), its packets kept in
// memory with the moments they came, from its first key picture on. Test thread.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <string>
#include <vector>

namespace testnet {

// Owns the packets it collected and the copied codec parameters, and frees them in the destructor.
// Copying is deleted because a copy would free the same pointers twice.
struct CameraPackets {
    struct Packet {
        AVPacket* pkt = nullptr;
        bool audio = false;
        std::chrono::steady_clock::time_point arrival;
    };
    AVCodecParameters* video = nullptr;
    AVCodecParameters* audio = nullptr;  // null: the camera sends no sound
    // Copied from the streams so that packet timestamps can still be converted after the input has
    // been closed.
    AVRational videoTimeBase{0, 1}, audioTimeBase{0, 1};
    std::vector<Packet> packets;
    std::string error;  // why nothing could be read

    CameraPackets() = default;
    CameraPackets(const CameraPackets&) = delete;
    CameraPackets& operator=(const CameraPackets&) = delete;
    ~CameraPackets()
    {
        for (Packet& p : packets)
            av_packet_free(&p.pkt);
        avcodec_parameters_free(&video);
        avcodec_parameters_free(&audio);
    }

    // Counts video packets only; audio packets are skipped.
    int Pictures() const
    {
        int n = 0;
        for (const Packet& p : packets)
            n += !p.audio;
        return n;
    }

    // Reads url for `seconds` from the first video key picture on. False (error says why) when
    // the camera could not be read.
    bool Read(const std::string& url, double seconds)
    {
        AVFormatContext* fmt = nullptr;
        AVDictionary* opts = nullptr;
        // Forces RTSP over TCP and sets a timeout option for the connection.
        av_dict_set(&opts, "rtsp_transport", "tcp", 0);
        av_dict_set(&opts, "timeout", "10000000", 0);
        const int err = avformat_open_input(&fmt, url.c_str(), nullptr, &opts);
        // Frees the options libavformat did not use.
        av_dict_free(&opts);
        if (err < 0) {
            error = "cannot open " + url;
            return false;
        }
        const bool ok = ReadFrom(fmt, seconds);
        // The input is closed whether reading worked or not. The collected packets and parameters
        // are separate copies, so they stay valid.
        avformat_close_input(&fmt);
        return ok;
    }

private:
    bool ReadFrom(AVFormatContext* fmt, double seconds)
    {
        if (avformat_find_stream_info(fmt, nullptr) < 0) {
            error = "no stream info";
            return false;
        }
        const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (v < 0) {
            error = "no video";
            return false;
        }
        video = avcodec_parameters_alloc();
        // The stream's parameters belong to fmt, which Read closes, so they are copied into the
        // struct's own allocation.
        avcodec_parameters_copy(video, fmt->streams[v]->codecpar);
        videoTimeBase = fmt->streams[v]->time_base;
        if (a >= 0) {
            audio = avcodec_parameters_alloc();
            avcodec_parameters_copy(audio, fmt->streams[a]->codecpar);
            audioTimeBase = fmt->streams[a]->time_base;
        }
        using Clock = std::chrono::steady_clock;
        // The maximum time point marks that no key picture has been seen yet. The deadline is only
        // set once one arrives.
        Clock::time_point end = Clock::time_point::max();
        AVPacket* pkt = av_packet_alloc();
        // The loop also ends when av_read_frame fails, for example at the end of the stream or on
        // a read error.
        while (Clock::now() < end && av_read_frame(fmt, pkt) >= 0) {
            const bool isVideo = pkt->stream_index == v, isAudio = pkt->stream_index == a;
            if (end == Clock::time_point::max() && isVideo && (pkt->flags & AV_PKT_FLAG_KEY))
                end = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
            // Packets from before the first key picture, from other streams, or with no data are
            // not kept.
            if ((isVideo || isAudio) && end != Clock::time_point::max() && pkt->size > 0)
                packets.push_back({av_packet_clone(pkt), isAudio, Clock::now()});
            // Unref releases the packet's data so that pkt can be reused for the next read.
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        // Without a key picture nothing was kept, and that is the reason reported.
        if (packets.empty())
            error = "no key picture";
        return !packets.empty();
    }
};

}  // namespace testnet
