#include "media/AviWriter.h"

#include "media/AviEncoder.h"
#include "media/AviMuxer.h"
#include "media/AviScan.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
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
int64_t WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Where text lies in the first `end` bytes of the file (its header); -1 when it is not there.
int64_t FindInHeader(const std::string& path, int64_t end, const std::string& text)
{
    std::string head(static_cast<size_t>(std::clamp<int64_t>(end, 0, kHeaderBytes)), '\0');
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    ssize_t n;
    do {
        n = ::pread(fd, head.data(), head.size(), 0);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return -1;
    head.resize(static_cast<size_t>(n));
    const size_t at = head.find(text);
    return at == std::string::npos ? -1 : static_cast<int64_t>(at);
}

void QuietLibraries()
{
    // Only real errors, as OpenCV's FFmpeg back end has it.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace

std::mutex g_hookMutex;
AviWriter::FileFaultHook g_hook;

int AviWriterHookFault(const std::string& path, AviWriter::FileOp op)
{
    AviWriter::FileFaultHook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    return hook ? hook(path, op) : 0;
}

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

    // The moment of the first frame goes into the "date" tag once the frame comes; until then the
    // tag holds the moment of the Open, which has the same length.
    mx->dateTag = FirstFrameTag(WallClockMs());
    av_dict_set(&mx->oc->metadata, "date", mx->dateTag.c_str(), 0);
    if (!OpenFile(std::move(mx)))
        return false;
    m->dateTagOffset = FindInHeader(m_path, m->fileEnd, m->dateTag);
    return true;
}

bool AviWriter::OpenFile(std::unique_ptr<Muxer> mx)
{
    // The file, with room for the header and the trailer, then the header.
    mx->path = m_path;
    if (int err = mx->Create()) {
        SetFault(Fault::File, err, "");
        return false;
    }
    m = std::move(mx);
    auto fail = [this] {
        m->Free();
        ::unlink(m_path.c_str());
        m.reset();
        return false;
    };
    if (!Reserve(kHeaderBytes + kTrailerBytes + kStartRoom))
        return fail();
    if (!m->AttachIo(kIoBufferSize)) {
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

bool AviWriter::Reserve(int64_t end)
{
    if (int err = m->Reserve(end)) {
        SetFault(Fault::File, err, "");
        return false;
    }
    return true;
}

bool AviWriter::CheckStillLinked()
{
    if (int err = m->StillLinked()) {
        // Deleted (with its folder, perhaps) while open: whatever went in now would be lost.
        SetFault(Fault::File, err, "");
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
    if (!ConvertBgrPicture(m->sws, m->picture, bgr, m->width, m->height, m->aligned)) {
        SetFault(Fault::Codec, ENOMEM, "colour conversion failed");
        return false;
    }
    if (m->frameIndex == 0 && m->dateTagOffset >= 0) {
        // The frame stands for now: the file states it as its first frame's moment. A tag that
        // cannot be written keeps the moment of the Open, a few hundred ms earlier.
        const std::string tag = FirstFrameTag(WallClockMs());
        if (tag.size() == m->dateTag.size())
            (void)!::pwrite(m->fd, tag.data(), tag.size(), static_cast<off_t>(m->dateTagOffset));
        m->dateTagOffset = -1;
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
    const bool empty = m->packets == 0;
    // The file is kept out of Free, so that the unused reserve is given back before it closes.
    const int fd = m->fd;
    m->fd = -1;
    m->Free();
    m->fd = fd;
    if (!m->Finish(empty))  // a file without a frame plays nowhere
        whole = false;
    if (!whole && m_fault != Fault::File)
        SetFault(Fault::File, m->ioErrno ? m->ioErrno : EIO, "");
    m.reset();
    return whole;
}
