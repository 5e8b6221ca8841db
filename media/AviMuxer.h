// The state of one open AviWriter file: FFmpeg's contexts and the file they write into.
// Only the AviWriter sources include this.
#pragma once
#include "media/AviWriter.h"
#include "media/RecordingFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Everything FFmpeg needs for one open file, and the file itself.
struct AviWriter::Muxer : RecordingFile {
    AVFormatContext* oc = nullptr;
    AVStream* st = nullptr;
    AVCodecContext* c = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* pkt = nullptr;
    int width = 0, height = 0;
    int64_t frameIndex = 0;  // frames given to the encoder (their time stamps)
    int64_t packets = 0;     // packets handed to the muxer, i.e. frames in the file
    bool headerWritten = false;
    bool copy = false;             // packets are copied, not encoded (no c, sws, picture)
    AVRational copyTimeBase{1, 1};  // a copy's time base before the muxer chose its own
    int64_t lastSlot = -1;
    // Where the "date" tag's text lies in the file, while it still holds the moment of the Open
    // and waits for the first frame's; -1 otherwise.
    int64_t dateTagOffset = -1;
    std::string dateTag;
    std::vector<uint8_t> aligned;  // copy of an input whose rows FFmpeg's SIMD might over-read

    ~Muxer() { Free(); }

    void Free()
    {
        if (sws)
            sws_freeContext(sws);
        sws = nullptr;
        av_frame_free(&picture);
        av_packet_free(&pkt);
        avcodec_free_context(&c);
        FreeIo();
        if (oc)
            avformat_free_context(oc);
        oc = nullptr;
        st = nullptr;
        FreeFile();
    }
};
