// The state of one open AviWriter file: FFmpeg's contexts and the file they write into, with the
// writes that failed kept for another try. Only the AviWriter sources include this.
#pragma once
#include "media/AviWriter.h"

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

// Bytes of failed writes kept to be tried again at Close.
constexpr size_t kMaxPendingBytes = 4 * 1024 * 1024;

// The fault the test hook asks for at op on path; 0 for none.
int AviWriterHookFault(const std::string& path, AviWriter::FileOp op);

// Everything FFmpeg needs for one open file, and the file itself.
struct AviWriter::Muxer {
    std::string path;
    int fd = -1;
    AVFormatContext* oc = nullptr;
    AVStream* st = nullptr;
    AVCodecContext* c = nullptr;
    AVIOContext* pb = nullptr;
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

    // The file as the muxer sees it (pos, logicalEnd) and as the disk has it.
    int64_t pos = 0;
    int64_t logicalEnd = 0;
    int64_t fileEnd = 0;      // end of what has been written successfully
    int64_t reservedEnd = 0;  // end of the room reserved for the file
    bool canReserve = true;   // false on a file system without fallocate
    int ioErrno = 0;          // first failed write since the last look
    struct Pending {
        int64_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<Pending> pending;  // failed writes, tried again at Close
    size_t pendingBytes = 0;
    bool pendingLost = false;  // more failed than could be kept

    ~Muxer() { Free(); }

    void Free()
    {
        if (sws)
            sws_freeContext(sws);
        sws = nullptr;
        av_frame_free(&picture);
        av_packet_free(&pkt);
        avcodec_free_context(&c);
        if (pb) {
            av_freep(&pb->buffer);
            avio_context_free(&pb);
        }
        if (oc)
            avformat_free_context(oc);
        oc = nullptr;
        st = nullptr;
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void WriteAt(int64_t offset, const uint8_t* buf, size_t size)
    {
        int err = AviWriterHookFault(path, FileOp::Write);
        size_t done = 0;
        while (err == 0 && done < size) {
            ssize_t n = ::pwrite(fd, buf + done, size - done, static_cast<off_t>(offset + done));
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                err = n < 0 ? errno : EIO;
        }
        if (done > 0)
            fileEnd = std::max(fileEnd, offset + static_cast<int64_t>(done));
        if (err == 0)
            return;
        if (ioErrno == 0)
            ioErrno = err;
        // The muxer goes on as if the bytes were there, so its index stays right; they are tried
        // again at Close, when the room may be back.
        if (pendingBytes + (size - done) <= kMaxPendingBytes) {
            pending.push_back({offset + static_cast<int64_t>(done), std::vector<uint8_t>(buf + done, buf + size)});
            pendingBytes += size - done;
        } else {
            pendingLost = true;
        }
    }

    bool RetryPending()
    {
        std::vector<Pending> again;
        again.swap(pending);
        pendingBytes = 0;
        for (const Pending& p : again)
            WriteAt(p.offset, p.bytes.data(), p.bytes.size());
        return pending.empty() && !pendingLost;
    }

#if LIBAVFORMAT_VERSION_MAJOR >= 61
    static int WriteCb(void* opaque, const uint8_t* buf, int size)
#else
    static int WriteCb(void* opaque, uint8_t* buf, int size)
#endif
    {
        auto* m = static_cast<Muxer*>(opaque);
        if (size > 0) {
            m->WriteAt(m->pos, buf, static_cast<size_t>(size));
            m->pos += size;
            m->logicalEnd = std::max(m->logicalEnd, m->pos);
        }
        return size;
    }

    static int64_t SeekCb(void* opaque, int64_t offset, int whence)
    {
        auto* m = static_cast<Muxer*>(opaque);
        if (whence & AVSEEK_SIZE)
            return m->logicalEnd;
        int64_t to;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: to = offset; break;
        case SEEK_CUR: to = m->pos + offset; break;
        case SEEK_END: to = m->logicalEnd + offset; break;
        default: return AVERROR(EINVAL);
        }
        if (to < 0)
            return AVERROR(EINVAL);
        m->pos = to;
        return to;
    }
};
