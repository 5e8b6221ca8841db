#include "media/MatroskaInfo.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kFirstPictureTag = "WARDEX_FIRST_PICTURE_MS";
// How much of the file's end is read to find its last picture: more each time none was found
// (a cluster runs from one key picture to the next, which can be many seconds apart).
constexpr int64_t kTailSizes[] = {1ll << 20, 8ll << 20, 64ll << 20};
// How far a closed file's stated duration may lie from its last picture (the picture's own length,
// an audio stream that goes on a little).
constexpr double kClosedSlackMs = 1000.0;
// The id of a Matroska cluster: where reading the end of the file begins.
constexpr unsigned char kClusterId[] = {0x1F, 0x43, 0xB6, 0x75};

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

Input OpenHeaders(const std::string& path)
{
    AVFormatContext* c = nullptr;
    const AVInputFormat* mkv = av_find_input_format("matroska");
    if (avformat_open_input(&c, path.c_str(), mkv, nullptr) < 0)
        return nullptr;
    return Input(c);
}

int VideoStream(const AVFormatContext* c)
{
    for (unsigned i = 0; i < c->nb_streams; ++i)
        if (c->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            return static_cast<int>(i);
    return -1;
}

std::optional<int64_t> TagOf(const AVFormatContext* c)
{
    const AVDictionaryEntry* e = av_dict_get(c->metadata, kFirstPictureTag, nullptr, 0);
    if (!e || !e->value)
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(e->value, &end, 10);
    if (errno != 0 || end == e->value || *end != '\0' || v <= 0)
        return std::nullopt;
    return static_cast<int64_t>(v);
}

int64_t PacketTime(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

// The file as the demuxer sees it: its headers, then its last part from a cluster on. The demuxer
// reads the headers (streams, codecs) and then the clusters of the end as if they followed.
struct TailView {
    int fd = -1;
    int64_t head = 0;       // bytes of headers, up to the first cluster
    int64_t tailStart = 0;  // where the end part begins in the file
    int64_t size = 0;
    int64_t pos = 0;        // in the view

    int64_t ViewSize() const { return head + (size - tailStart); }

    static int Read(void* opaque, uint8_t* buf, int n)
    {
        auto* v = static_cast<TailView*>(opaque);
        if (v->pos >= v->ViewSize())
            return AVERROR_EOF;
        const int64_t limit = v->pos < v->head ? v->head - v->pos : v->ViewSize() - v->pos;
        const auto len = static_cast<size_t>(std::min<int64_t>(n, limit));
        const int64_t at = v->pos < v->head ? v->pos : v->tailStart + (v->pos - v->head);
        ssize_t r;
        do
            r = ::pread(v->fd, buf, len, static_cast<off_t>(at));
        while (r < 0 && errno == EINTR);
        if (r <= 0)
            return AVERROR_EOF;
        v->pos += r;
        return static_cast<int>(r);
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto* v = static_cast<TailView*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return v->ViewSize();
        case SEEK_SET: v->pos = offset; break;
        case SEEK_CUR: v->pos += offset; break;
        case SEEK_END: v->pos = v->ViewSize() + offset; break;
        default: return -1;
        }
        return v->pos;
    }
};

// The first cluster at or after `from`, looked for within `within` bytes; -1 when none is.
int64_t FindCluster(int fd, int64_t from, int64_t within)
{
    std::vector<unsigned char> buf(static_cast<size_t>(std::min<int64_t>(within, 1 << 20)) + 3);
    for (int64_t at = from; at < from + within;) {
        ssize_t n;
        do
            n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(at));
        while (n < 0 && errno == EINTR);
        if (n < 4)
            return -1;
        const unsigned char* begin = buf.data();
        const unsigned char* end = begin + n;
        const unsigned char* hit = std::search(begin, end, std::begin(kClusterId), std::end(kClusterId));
        if (hit != end)
            return at + (hit - buf.data());
        at += n - 3;
    }
    return -1;
}

struct LastPictures {
    std::optional<int64_t> last;     // the last whole picture's time, in the stream's units
    std::optional<int64_t> lastKey;  // the last key picture's
};

// The last whole picture and key picture of stream `video` in the view.
LastPictures LastPicturesIn(TailView& view, int video, const std::atomic<bool>* cancel)
{
    constexpr int kBuffer = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, kBuffer, 0, &view, &TailView::Read, nullptr, &TailView::Seek)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        return {};
    }
    // The demuxer finds the joint between the headers and the end part damaged and says so; that is
    // expected here, and its messages are not for the user.
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* c = avformat_alloc_context();
    LastPictures last;
    if (c) {
        c->pb = io;
        c->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&c, nullptr, av_find_input_format("matroska"), nullptr) >= 0) {
            std::unique_ptr<AVPacket, PacketFree> p(av_packet_alloc());
            while (p && !(cancel && cancel->load()) && av_read_frame(c, p.get()) >= 0) {
                const int64_t t = PacketTime(p.get());
                if (p->stream_index == video && t != AV_NOPTS_VALUE) {
                    if (!last.last || t > *last.last)
                        last.last = t;
                    if ((p->flags & AV_PKT_FLAG_KEY) && (!last.lastKey || t > *last.lastKey))
                        last.lastKey = t;
                }
                av_packet_unref(p.get());
            }
            avformat_close_input(&c);
        } else {
            c = nullptr;  // freed by the failed open
        }
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return last;
}

// True when the file's index (read by a seek, as libavformat reads it only then) has an entry for
// the key picture at time `key`.
bool IndexHolds(AVFormatContext* c, int video, int64_t first, int64_t key)
{
    if (av_seek_frame(c, video, first, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    AVStream* st = c->streams[video];
    for (int i = avformat_index_get_entries_count(st) - 1; i >= 0; --i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (e && e->timestamp == key)
            return true;
        if (e && e->timestamp < key)
            break;
    }
    return false;
}

double StreamMs(int64_t t, AVRational tb) { return static_cast<double>(t) * tb.num * 1000.0 / tb.den; }

}  // namespace

bool IsMatroskaPath(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return ext == ".mkv";
}

FrameRate MatroskaGrid(double picturesPerSecond)
{
    if (std::isfinite(picturesPerSecond) && picturesPerSecond > 50.5)
        return {static_cast<uint32_t>(std::min(240.0, std::ceil(picturesPerSecond - 0.5))), 1};
    return {50, 1};
}

int64_t MatroskaSlot(double ms, FrameRate grid)
{
    if (!grid.Valid() || !std::isfinite(ms) || ms <= 0.5)
        return 0;
    return static_cast<int64_t>(std::ceil((ms - 0.5) * grid.rate / (1000.0 * grid.scale) - 1e-9));
}

std::optional<int64_t> ReadMatroskaFirstPictureMs(const std::string& path)
{
    Input c = OpenHeaders(path);
    return c ? TagOf(c.get()) : std::nullopt;
}

bool ReadMatroskaInfo(const std::string& path, AviInfo& info, const std::atomic<bool>* cancel)
{
    Input c = OpenHeaders(path);
    if (!c)
        return false;
    const int video = VideoStream(c.get());
    if (video < 0)
        return false;
    const AVStream* st = c->streams[video];
    const int64_t head = avio_tell(c->pb);
    AviInfo out;
    out.valid = true;
    out.videoStream = video;
    out.width = st->codecpar->width;
    out.height = st->codecpar->height;
    const AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    const FrameRate grid = MatroskaGrid(fr.num > 0 && fr.den > 0 ? av_q2d(fr) : 0.0);
    out.rate = grid.rate;
    out.scale = grid.scale;
    out.firstPictureMs = TagOf(c.get()).value_or(0);

    // The first picture's time: the origin of the file's positions.
    std::unique_ptr<AVPacket, PacketFree> p(av_packet_alloc());
    std::optional<int64_t> first;
    while (p && !first && av_read_frame(c.get(), p.get()) >= 0) {
        if (p->stream_index == video && PacketTime(p.get()) != AV_NOPTS_VALUE)
            first = PacketTime(p.get());
        av_packet_unref(p.get());
    }
    if (!first)
        return false;  // no whole picture written yet

    TailView view;
    view.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat sb{};
    if (view.fd < 0 || ::fstat(view.fd, &sb) != 0) {
        if (view.fd >= 0)
            ::close(view.fd);
        return false;
    }
    view.size = sb.st_size;
    view.head = head;
    LastPictures tail;
    for (size_t i = 0; i <= std::size(kTailSizes) && !tail.last; ++i) {
        if (cancel && cancel->load())
            break;
        const int64_t from = i < std::size(kTailSizes) ? std::max(head, view.size - kTailSizes[i]) : head;
        const int64_t cluster = FindCluster(view.fd, from, view.size - from);
        if (cluster >= 0) {
            view.tailStart = cluster;
            view.pos = 0;
            tail = LastPicturesIn(view, video, cancel);
        }
        if (from == head)
            break;
    }
    ::close(view.fd);
    if (cancel && cancel->load())
        return false;
    const double lastMs = tail.last ? std::max(0.0, StreamMs(*tail.last - *first, st->time_base)) : 0.0;
    // The writer states the duration and writes the index when it closes the file: a killed or
    // growing file has no duration, or one its pictures do not reach, and no index entry for its
    // last key picture.
    const double durationMs = c->duration != AV_NOPTS_VALUE ? c->duration / 1000.0 : -1.0;
    out.closed = durationMs > 0 && std::abs(durationMs - lastMs) <= kClosedSlackMs && tail.lastKey &&
                 IndexHolds(c.get(), video, *first, *tail.lastKey);
    out.frames = MatroskaSlot(lastMs, grid) + 1;
    out.fileSize = static_cast<uint64_t>(view.size);
    info = out;
    return true;
}

bool ReadRecordingInfo(const std::string& path, AviInfo& info, const std::atomic<bool>* cancel)
{
    return IsMatroskaPath(path) ? ReadMatroskaInfo(path, info, cancel) : ReadAviInfo(path, info, cancel);
}

bool MatroskaCounter::Update(const std::atomic<bool>* cancel)
{
    AviInfo info;
    if (!ReadMatroskaInfo(m_path, info, cancel))
        return false;
    m_info = info;
    return true;
}
