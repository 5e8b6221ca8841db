#include "media/AviWriter.h"

#include "media/AviEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// The muxer's write buffer: what Flush pushes into the file.
constexpr int kIoBufferSize = 64 * 1024;
// Room kept beyond what the file holds, for what Close still writes: the index (16 bytes a frame
// in idx1, 8 in an OpenDML standard index) and the trailer's fixed parts.
constexpr int64_t kIndexBytesPerFrame = 24;
constexpr int64_t kTrailerBytes = 16 * 1024;
// A packet's chunk header and padding.
constexpr int64_t kChunkOverhead = 16;
// Room Open reserves for the header, and for the first frames: a disk that has only a little
// room back does not start a file for a handful of frames.
constexpr int64_t kHeaderBytes = 16 * 1024;
constexpr int64_t kStartRoom = 1024 * 1024;
// Step by which the reserve grows when there is room for it.
constexpr int64_t kReserveStep = 128 * 1024;
// Bytes of failed writes kept to be tried again at Close.
constexpr size_t kMaxPendingBytes = 4 * 1024 * 1024;

std::mutex g_hookMutex;
AviWriter::FileFaultHook g_hook;

int HookFault(const std::string& path, AviWriter::FileOp op)
{
    AviWriter::FileFaultHook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    return hook ? hook(path, op) : 0;
}

std::string ErrnoText(int err)
{
    char buf[256];
    return strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
}

void QuietLibraries()
{
    // Only real errors, as OpenCV's FFmpeg back end has it.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace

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
        int err = HookFault(path, FileOp::Write);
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

AviWriter::AviWriter() = default;

AviWriter::~AviWriter() { Close(); }

uint32_t AviWriter::FourccOf(const char* code)
{
    uint32_t v = 0;
    for (int i = 0; i < 4 && code && code[i]; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(code[i])) << (8 * i);
    return v;
}

void AviWriter::SetFileFaultHook(FileFaultHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

void AviWriter::SetFault(Fault fault, int err, const std::string& text)
{
    m_fault = fault;
    m_errno = err;
    m_errorText = text.empty() && err ? ErrnoText(err) : text;
}

void AviWriter::Restart(const std::string& path)
{
    Close();
    QuietLibraries();
    m_path = path;
    m_fault = Fault::None;
    m_errno = 0;
    m_errorText.clear();
    m_frames = 0;
}

bool AviWriter::Open(const std::string& path, uint32_t fourcc, double fps, int width, int height)
{
    Restart(path);
    width &= -2;
    height &= -2;
    if (!(fps > 0) || !(fps <= 1e6) || width <= 0 || height <= 0) {
        SetFault(Fault::Codec, 0, "frame rate or size out of range");
        return false;
    }
    const AVOutputFormat* fmt = av_guess_format("avi", nullptr, nullptr);
    if (!fmt) {
        SetFault(Fault::Codec, 0, "no AVI muxer");
        return false;
    }
    std::string why;
    AVCodecContext* c = OpenAviEncoder(fmt, fourcc, fps, width, height, why);
    if (!c) {
        SetFault(Fault::Codec, 0, why);
        return false;
    }
    auto mx = std::make_unique<Muxer>();
    mx->path = path;
    mx->width = width;
    mx->height = height;
    mx->c = c;
    if (avformat_alloc_output_context2(&mx->oc, fmt, nullptr, path.c_str()) < 0 || !mx->oc ||
        !(mx->st = avformat_new_stream(mx->oc, nullptr))) {
        SetFault(Fault::Codec, ENOMEM, "");
        return false;
    }
    mx->oc->max_delay = static_cast<int>(0.7 * AV_TIME_BASE);
    // The stream keeps the requested rate, before any adjustment to the codec's rates.
    mx->st->avg_frame_rate = RequestedFrameRate(fps);
    mx->st->time_base = c->time_base;
    if (avcodec_parameters_from_context(mx->st->codecpar, c) < 0 || !(mx->picture = av_frame_alloc()) ||
        !(mx->pkt = av_packet_alloc())) {
        SetFault(Fault::Codec, ENOMEM, "");
        return false;
    }
    mx->picture->format = c->pix_fmt;
    mx->picture->width = width;
    mx->picture->height = height;
    if (av_frame_get_buffer(mx->picture, 0) < 0) {
        SetFault(Fault::Codec, ENOMEM, "");
        return false;
    }
    mx->sws = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, c->pix_fmt, SWS_BICUBIC, nullptr,
                             nullptr, nullptr);
    if (!mx->sws) {
        SetFault(Fault::Codec, 0, "no colour conversion");
        return false;
    }

    return OpenFile(std::move(mx));
}

bool AviWriter::OpenFile(std::unique_ptr<Muxer> mx)
{
    // The file, with room for the header and the trailer, then the header.
    int fd;
    do {
        // Only a new file: whatever has this name already (another recording, a file some
        // other program holds open) stays as it is.
        fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetFault(Fault::File, errno, "");
        return false;
    }
    mx->fd = fd;
    m = std::move(mx);
    auto fail = [this] {
        m->Free();
        ::unlink(m_path.c_str());
        m.reset();
        return false;
    };
    if (!Reserve(kHeaderBytes + kTrailerBytes + kStartRoom))
        return fail();
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!ioBuffer) {
        SetFault(Fault::Codec, ENOMEM, "");
        return fail();
    }
    m->pb = avio_alloc_context(ioBuffer, kIoBufferSize, 1, m.get(), nullptr, &Muxer::WriteCb, &Muxer::SeekCb);
    if (!m->pb) {
        av_free(ioBuffer);
        SetFault(Fault::Codec, ENOMEM, "");
        return fail();
    }
    m->oc->pb = m->pb;
    m->oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    const int err = avformat_write_header(m->oc, nullptr);
    if (err < 0) {
        SetFault(Fault::Codec, 0, AvErrorText(err));
        return fail();
    }
    m->headerWritten = true;
    avio_flush(m->pb);
    if (m->ioErrno) {
        SetFault(Fault::File, m->ioErrno, "");
        return fail();
    }
    return true;
}

bool AviWriter::OpenCopy(const std::string& path, const AVCodecParameters* par, double fps, int width, int height)
{
    Restart(path);
    const bool known = par && (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC ||
                               par->codec_id == AV_CODEC_ID_MJPEG);
    if (!known || !(fps > 0) || !(fps <= 1000) || width <= 0 || height <= 0) {
        SetFault(Fault::Codec, 0, "no stream that can be copied");
        return false;
    }
    const AVOutputFormat* fmt = av_guess_format("avi", nullptr, nullptr);
    auto mx = std::make_unique<Muxer>();
    mx->path = path;
    mx->width = width;
    mx->height = height;
    mx->copy = true;
    if (!fmt || avformat_alloc_output_context2(&mx->oc, fmt, nullptr, path.c_str()) < 0 || !mx->oc ||
        !(mx->st = avformat_new_stream(mx->oc, nullptr)) || avcodec_parameters_copy(mx->st->codecpar, par) < 0 ||
        !(mx->pkt = av_packet_alloc())) {
        SetFault(Fault::Codec, ENOMEM, "");
        return false;
    }
    mx->st->codecpar->codec_tag = 0;  // the AVI tag of the codec ("H264", "HEVC", "MJPG")
    mx->st->codecpar->width = width;
    mx->st->codecpar->height = height;
    mx->st->avg_frame_rate = RequestedFrameRate(fps);
    mx->st->time_base = av_inv_q(mx->st->avg_frame_rate);
    mx->copyTimeBase = mx->st->time_base;
    return OpenFile(std::move(mx));
}

int64_t AviWriter::LastSlot() const { return m ? m->lastSlot : -1; }

bool AviWriter::WritePacket(const uint8_t* data, int size, bool key, int64_t slot)
{
    if (!m || !m->copy || m_fault == Fault::File || size <= 0)
        return false;
    if (!CheckStillLinked())
        return false;
    if (slot <= m->lastSlot)
        slot = m->lastSlot + 1;
    if (av_new_packet(m->pkt, size) < 0) {
        SetFault(Fault::Codec, ENOMEM, "");
        return false;
    }
    std::memcpy(m->pkt->data, data, static_cast<size_t>(size));
    m->pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
    m->pkt->pts = m->pkt->dts = slot;
    m->pkt->duration = 1;
    // Commit rescales from the encoder's time base; a copy has the stream's own.
    const int64_t before = m->packets;
    const bool ok = Commit();
    av_packet_unref(m->pkt);
    if (m->packets > before) {
        m->lastSlot = slot;
        ++m_frames;
    }
    return ok;
}

bool AviWriter::Reserve(int64_t end)
{
    if (int err = HookFault(m_path, FileOp::Reserve)) {
        SetFault(Fault::File, err, "");
        return false;
    }
    if (end <= m->reservedEnd)
        return true;
    if (m->canReserve) {
        // Blocks beyond the end of the file, allocated without changing its size: what the muxer
        // writes later goes into them, and the index always has its place.
        int lastErr = 0;
        for (int64_t want : {end + kReserveStep, end}) {
            int rc;
            do {
                rc = ::fallocate(m->fd, FALLOC_FL_KEEP_SIZE, m->reservedEnd, want - m->reservedEnd);
            } while (rc != 0 && errno == EINTR);
            if (rc == 0) {
                m->reservedEnd = want;
                return true;
            }
            lastErr = errno;
            if (lastErr != ENOSPC && lastErr != EDQUOT)
                break;
        }
        if (lastErr != EOPNOTSUPP && lastErr != ENOSYS) {
            SetFault(Fault::File, lastErr, "");
            return false;
        }
        m->canReserve = false;
    }
    // A file system that cannot reserve: its free room has to do.
    struct statvfs sv;
    if (::fstatvfs(m->fd, &sv) == 0 && sv.f_blocks > 0) {
        const uint64_t room = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
        const int64_t more = end - m->fileEnd;
        if (more > 0 && room < static_cast<uint64_t>(more)) {
            SetFault(Fault::File, ENOSPC, "");
            return false;
        }
    }
    m->reservedEnd = end;
    return true;
}

bool AviWriter::CheckStillLinked()
{
    struct stat st;
    if (::fstat(m->fd, &st) == 0 && st.st_nlink == 0) {
        // Deleted (with its folder, perhaps) while open: whatever went in now would be lost.
        SetFault(Fault::File, ENOENT, "");
        return false;
    }
    return true;
}

bool AviWriter::Commit()
{
    AVPacket* pkt = m->pkt;
    if (m_fault == Fault::File)
        return false;
    const int64_t end = avio_tell(m->pb) + pkt->size + kChunkOverhead + (m->packets + 1) * kIndexBytesPerFrame +
                        kTrailerBytes;
    if (!Reserve(end))
        return false;
    av_packet_rescale_ts(pkt, m->copy ? m->copyTimeBase : m->c->time_base, m->st->time_base);
    pkt->stream_index = m->st->index;
    const int err = av_write_frame(m->oc, pkt);
    if (err >= 0)
        ++m->packets;
    if (m->ioErrno) {
        SetFault(Fault::File, m->ioErrno, "");
        return false;
    }
    if (err < 0) {
        SetFault(Fault::Codec, 0, AvErrorText(err));
        return false;
    }
    return true;
}

bool AviWriter::Encode(bool drain)
{
    int err = avcodec_send_frame(m->c, drain ? nullptr : m->picture);
    if (err < 0) {
        SetFault(Fault::Codec, 0, AvErrorText(err));
        return false;
    }
    for (;;) {
        err = avcodec_receive_packet(m->c, m->pkt);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            return true;
        if (err < 0) {
            SetFault(Fault::Codec, 0, AvErrorText(err));
            return false;
        }
        const bool ok = Commit();
        av_packet_unref(m->pkt);
        if (!ok)
            return false;
    }
}

bool AviWriter::Write(const cv::Mat& bgr)
{
    if (!m || m_fault == Fault::File)
        return false;
    if (bgr.type() != CV_8UC3 || (bgr.cols & -2) != m->width || (bgr.rows & -2) != m->height)
        return false;
    if (!CheckStillLinked())
        return false;
    const uint8_t* data = bgr.data;
    int step = static_cast<int>(bgr.step[0]);
    // FFmpeg's SIMD code may read a little past the rows it is given: a frame whose rows are not
    // 32-byte steps, or whose end lies near a page boundary, is converted from a padded copy.
    const size_t kSimd = 32, kPageMask = ~static_cast<size_t>(4095);
    const uintptr_t dataEnd = reinterpret_cast<uintptr_t>(data) + static_cast<size_t>(m->height) * step;
    if (step % 32 != 0 || ((dataEnd - kSimd) & kPageMask) != ((dataEnd + kSimd) & kPageMask)) {
        const int alignedStep = (step + 31) & ~31;
        m->aligned.resize(static_cast<size_t>(alignedStep) * m->height + kSimd);
        for (int y = 0; y < m->height; ++y)
            std::memcpy(m->aligned.data() + static_cast<size_t>(y) * alignedStep, bgr.ptr(y), m->width * 3);
        data = m->aligned.data();
        step = alignedStep;
    }
    if (av_frame_make_writable(m->picture) < 0) {
        SetFault(Fault::Codec, ENOMEM, "");
        return false;
    }
    const uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
    const int srcStride[4] = {step, 0, 0, 0};
    if (sws_scale(m->sws, src, srcStride, 0, m->height, m->picture->data, m->picture->linesize) < 0) {
        SetFault(Fault::Codec, 0, "colour conversion failed");
        return false;
    }
    m->picture->pts = m->frameIndex++;
    const int64_t before = m->packets;
    const bool ok = Encode(false);
    m_frames += m->packets - before;
    return ok;
}

bool AviWriter::Flush()
{
    if (!m || m_fault == Fault::File)
        return false;
    avio_flush(m->pb);
    if (m->ioErrno) {
        SetFault(Fault::File, m->ioErrno, "");
        return false;
    }
    return CheckStillLinked();
}

std::unique_ptr<AviWriter> AviWriter::Detach()
{
    auto out = std::make_unique<AviWriter>();
    std::swap(out->m, m);
    std::swap(out->m_path, m_path);
    std::swap(out->m_fault, m_fault);
    std::swap(out->m_errno, m_errno);
    std::swap(out->m_errorText, m_errorText);
    std::swap(out->m_frames, m_frames);
    return out;
}

bool AviWriter::Close()
{
    if (!m)
        return true;
    bool whole = true;
    if (m->headerWritten && m->packets > 0) {
        // The encoder's last packets, unless the file has failed: it then ends where it failed.
        if (m_fault != Fault::File && m->frameIndex > 0 && !m->copy) {
            const int64_t before = m->packets;
            Encode(true);
            m_frames += m->packets - before;
        }
        // The index goes into the room reserved for it, also after a failed write.
        if (av_write_trailer(m->oc) < 0)
            whole = false;
        avio_flush(m->pb);
        // Writes that failed are tried once more: the room may be back by now.
        if (!m->RetryPending())
            whole = false;
    }
    const int64_t size = m->logicalEnd;
    const bool empty = m->packets == 0;
    const int fd = m->fd;
    m->fd = -1;
    m->Free();
    if (!empty && m->reservedEnd > size) {
        // Giving the file the reserved length and cutting it back frees the unused reserve on
        // every file system.
        int rc = ::ftruncate(fd, m->reservedEnd);
        rc = ::ftruncate(fd, size);
        if (rc != 0)
            whole = false;
    }
    if (::close(fd) != 0 && errno != EINTR)
        whole = false;
    if (empty)
        ::unlink(m_path.c_str());  // a file without a frame plays nowhere
    if (!whole && m_fault != Fault::File)
        SetFault(Fault::File, m->ioErrno ? m->ioErrno : EIO, "");
    m.reset();
    return whole;
}
