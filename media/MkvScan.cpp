#include "media/MkvScan.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/parseutils.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file up to this size is read whole when its end has to be found: cheaper than a second open.
constexpr int64_t kWholeReadBytes = 8 << 20;
// The end of a larger file is looked for in its last bytes: a few key-picture intervals of a
// camera stream.
constexpr int64_t kTailBytes = 4 << 20;
// Pictures first read after the head and the tail are joined may come from the cut-off middle of
// a cluster: they are not taken for the end.
constexpr int kJoinPictures = 8;
constexpr int kIoBufferSize = 64 * 1024;
// The first pictures looked at for the earliest time (a stream with B-pictures shows them later
// than it stores them).
constexpr int kHeadPictures = 8;

// A view of a file for libavformat: some of its byte ranges, one after the other.
struct FileView {
    struct Range {
        int64_t from, length;
    };
    int fd = -1;
    std::vector<Range> ranges;
    int64_t pos = 0;

    int64_t Size() const
    {
        int64_t n = 0;
        for (const Range& r : ranges)
            n += r.length;
        return n;
    }

    static int Read(void* opaque, uint8_t* buf, int size)
    {
        auto* v = static_cast<FileView*>(opaque);
        int64_t at = v->pos;
        for (const Range& r : v->ranges) {
            if (at >= r.length) {
                at -= r.length;
                continue;
            }
            const size_t want = static_cast<size_t>(std::min<int64_t>(size, r.length - at));
            ssize_t n;
            do {
                n = ::pread(v->fd, buf, want, static_cast<off_t>(r.from + at));
            } while (n < 0 && errno == EINTR);
            if (n < 0)
                return AVERROR(errno);
            if (n == 0)
                return AVERROR_EOF;
            v->pos += n;
            return static_cast<int>(n);
        }
        return AVERROR_EOF;
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto* v = static_cast<FileView*>(opaque);
        if (whence & AVSEEK_SIZE)
            return v->Size();
        int64_t to;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: to = offset; break;
        case SEEK_CUR: to = v->pos + offset; break;
        case SEEK_END: to = v->Size() + offset; break;
        default: return AVERROR(EINVAL);
        }
        if (to < 0)
            return AVERROR(EINVAL);
        v->pos = to;
        return to;
    }
};

// libavformat reading a FileView as Matroska.
class Demuxer {
public:
    Demuxer(int fd, std::vector<FileView::Range> ranges)
    {
        m_view.fd = fd;
        m_view.ranges = std::move(ranges);
    }
    ~Demuxer()
    {
        if (m_ctx)
            avformat_close_input(&m_ctx);  // leaves our own I/O context, freed here
        if (m_pb) {
            av_freep(&m_pb->buffer);
            avio_context_free(&m_pb);
        }
        av_packet_free(&m_pkt);
    }
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    bool Open()
    {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        if (!buffer)
            return false;
        m_pb = avio_alloc_context(buffer, kIoBufferSize, 0, &m_view, &FileView::Read, nullptr, &FileView::Seek);
        if (!m_pb) {
            av_free(buffer);
            return false;
        }
        m_ctx = avformat_alloc_context();
        m_pkt = av_packet_alloc();
        if (!m_ctx || !m_pkt)
            return false;
        m_ctx->pb = m_pb;
        m_ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&m_ctx, nullptr, av_find_input_format("matroska"), nullptr) < 0) {
            m_ctx = nullptr;  // freed by the failed open
            return false;
        }
        m_video = av_find_best_stream(m_ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        return true;
    }

    AVFormatContext* Ctx() const { return m_ctx; }
    int Video() const { return m_video; }

    // The next video picture, ms since the stream's zero; false at the end of what can be read.
    bool NextPicture(int64_t& startMs, int64_t& endMs, int64_t& pos)
    {
        while (av_read_frame(m_ctx, m_pkt) >= 0) {
            const bool ours = m_pkt->stream_index == m_video && m_pkt->pts != AV_NOPTS_VALUE;
            if (ours) {
                const AVRational tb = m_ctx->streams[m_video]->time_base;
                startMs = av_rescale_q(m_pkt->pts, tb, AVRational{1, 1000});
                endMs = av_rescale_q(m_pkt->pts + std::max<int64_t>(m_pkt->duration, 0), tb, AVRational{1, 1000});
                pos = m_pkt->pos;
            }
            av_packet_unref(m_pkt);
            if (ours)
                return true;
        }
        return false;
    }

private:
    FileView m_view;
    AVIOContext* m_pb = nullptr;
    AVFormatContext* m_ctx = nullptr;
    AVPacket* m_pkt = nullptr;
    int m_video = -1;
};

int64_t TagNumber(AVDictionary* dict, const char* key)
{
    const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
    if (!e || !e->value[0])
        return 0;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(e->value, &end, 10);
    return errno == 0 && end && *end == '\0' && v > 0 ? v : 0;
}

int64_t DateMs(AVDictionary* dict)
{
    const AVDictionaryEntry* e = av_dict_get(dict, "creation_time", nullptr, 0);
    int64_t us = 0;
    if (!e || av_parse_time(&us, e->value, 0) < 0 || us <= 0)
        return 0;
    return us / 1000;
}

// The end of the last picture, from the last kTailBytes of the file joined to its head.
bool TailEndMs(int fd, int64_t headBytes, int64_t size, int64_t& endMs)
{
    Demuxer d(fd, {{0, headBytes}, {size - kTailBytes, kTailBytes}});
    if (!d.Open() || d.Video() < 0)
        return false;
    int64_t start, end, pos;
    int seen = 0;
    bool found = false;
    while (d.NextPicture(start, end, pos)) {
        if (++seen <= kJoinPictures)
            continue;
        endMs = found ? std::max(endMs, end) : end;
        found = true;
    }
    return found;
}

void Measure(int fd, int64_t size, Demuxer& d, MkvInfo& info)
{
    int64_t firstMs = 0, endMs = 0, firstPos = -1;
    int64_t start, end, at;
    int count = 0;
    while ((count < kHeadPictures || (!info.finished && size <= kWholeReadBytes)) && d.NextPicture(start, end, at)) {
        if (count == 0) {
            firstMs = start;
            firstPos = at;
            endMs = end;
        }
        if (count < kHeadPictures)
            firstMs = std::min(firstMs, start);
        endMs = std::max(endMs, end);
        ++count;
    }
    info.hasPicture = count > 0;
    if (!info.hasPicture)
        return;
    if (info.finished) {
        // The end of the video track as the writer stated it when it closed the file; the
        // segment's duration, which other tracks may make longer, without it.
        int64_t us = 0;
        const AVDictionaryEntry* e = av_dict_get(d.Ctx()->streams[d.Video()]->metadata, "DURATION", nullptr, 0);
        if (!e || av_parse_time(&us, e->value, 1) < 0 || us <= 0)
            us = d.Ctx()->duration;
        endMs = std::max(endMs, us / 1000);
    } else if (size > kWholeReadBytes && firstPos > 0) {
        int64_t tailEnd = 0;
        if (TailEndMs(fd, firstPos, size, tailEnd)) {
            endMs = std::max(endMs, tailEnd);
        } else {
            // No picture in the tail to be sure of (very large pictures): the whole file it is.
            while (d.NextPicture(start, end, at))
                endMs = std::max(endMs, end);
        }
    }
    info.coveredMs = std::max<int64_t>(0, endMs - firstMs);
}

}  // namespace

bool LooksLikeMatroska(const std::string& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    unsigned char magic[4] = {};
    ssize_t n;
    do {
        n = ::pread(fd, magic, 4, 0);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == 4 && magic[0] == 0x1A && magic[1] == 0x45 && magic[2] == 0xDF && magic[3] == 0xA3;
}

bool ReadMkvInfo(const std::string& path, MkvInfo& info, bool measure)
{
    info = MkvInfo{};
    // Anything else never reaches the demuxer, which would only complain about it.
    if (!LooksLikeMatroska(path))
        return false;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = false;
    if (::fstat(fd, &st) == 0) {
        const int64_t size = st.st_size;
        Demuxer d(fd, {{0, size}});
        if (d.Open()) {
            ok = true;
            AVFormatContext* c = d.Ctx();
            info.valid = true;
            info.hasVideo = d.Video() >= 0;
            info.finished = c->duration != AV_NOPTS_VALUE && c->duration > 0;
            info.firstPictureMs = TagNumber(c->metadata, "WARDEX_FIRST_PICTURE_MS");
            info.camera = static_cast<int>(std::min<int64_t>(TagNumber(c->metadata, "WARDEX_CAMERA"), INT32_MAX));
            info.dateUtcMs = DateMs(c->metadata);
            if (measure && info.hasVideo)
                Measure(fd, size, d, info);
        }
    }
    ::close(fd);
    return ok;
}

int64_t MkvStartMs(const MkvInfo& info) { return info.firstPictureMs > 0 ? info.firstPictureMs : info.dateUtcMs; }
