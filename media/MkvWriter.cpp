#include "media/MkvWriter.h"

#include "media/CopyTimeline.h"
#include "media/RecordingFile.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// The muxer's write buffer: what Flush pushes into the file.
constexpr int kIoBufferSize = 64 * 1024;
// Room Open reserves: the header (tracks, tags, the places kept for the seek head and the
// durations), the first pictures, and what Close still writes.
constexpr int64_t kHeaderBytes = 64 * 1024;
constexpr int64_t kStartRoom = 1024 * 1024;
// What Close writes besides the cues: seek head, sizes, durations, the last cluster's head.
constexpr int64_t kTrailerBytes = 64 * 1024;
// One cue point (a key picture's place) and one block's own bytes, at most.
constexpr int64_t kCueBytes = 48;
constexpr int64_t kBlockOverhead = 32;
// Pictures closer than this (1000 a second) are not a camera's rate.
constexpr int64_t kShortestStepUs = 1000;
// A first key picture without a time waits for this many pictures with one (enough to see past
// B-pictures), or for this many pictures in all.
constexpr int kTimedToPlaceFirst = 4;
constexpr int kMostHeldPictures = 8;

const AVRational kMicroseconds{1, 1000000};

std::string AvText(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

void QuietLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
    });
}

// "2026-12-17T22:39:29.123000Z": the form of the muxer's creation_time, written as DateUTC.
std::string CreationTime(int64_t ms)
{
    const time_t secs = static_cast<time_t>(ms / 1000);
    struct tm utc;
    gmtime_r(&secs, &utc);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d000Z", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

int64_t ToMicroseconds(int64_t t, AVRational tb)
{
    return t == AV_NOPTS_VALUE ? CopyTimeline::kNone : av_rescale_q(t, tb, kMicroseconds);
}

bool NeedsParameterSets(const AVCodecParameters* par)
{
    return (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC) && par->extradata_size <= 0;
}

// The parameter sets (SPS, PPS, VPS) a key picture carries in band, in Annex B form.
bool ParameterSetsOf(const AVCodecParameters* par, const AVPacket& key, AVCodecParameters* into)
{
    const AVBitStreamFilter* filter = av_bsf_get_by_name("extract_extradata");
    AVBSFContext* bsf = nullptr;
    if (!filter || av_bsf_alloc(filter, &bsf) < 0)
        return false;
    bool found = false;
    AVPacket* p = av_packet_clone(&key);
    if (p && avcodec_parameters_copy(bsf->par_in, par) >= 0 && av_bsf_init(bsf) >= 0 &&
        av_bsf_send_packet(bsf, p) >= 0 && av_bsf_receive_packet(bsf, p) >= 0) {
        size_t size = 0;
        const uint8_t* data = av_packet_get_side_data(p, AV_PKT_DATA_NEW_EXTRADATA, &size);
        if (data && size > 0) {
            auto* copy = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
            if (copy) {
                std::memcpy(copy, data, size);
                av_freep(&into->extradata);
                into->extradata = copy;
                into->extradata_size = static_cast<int>(size);
                found = true;
            }
        }
    }
    av_packet_free(&p);
    av_bsf_free(&bsf);
    return found;
}

AVStream* AddStream(AVFormatContext* oc, const AVCodecParameters* par)
{
    AVStream* s = avformat_new_stream(oc, nullptr);
    if (!s || avcodec_parameters_copy(s->codecpar, par) < 0)
        return nullptr;
    s->codecpar->codec_tag = 0;  // the muxer's own name of the codec (V_MPEG4/ISO/AVC, A_AAC ...)
    return s;
}

// Whether the muxer writes a header for a track of these parameters: a trial into memory.
bool MuxerTakes(const AVOutputFormat* fmt, const AVCodecParameters* par)
{
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, fmt, nullptr, nullptr) < 0 || !oc)
        return false;
    bool ok = AddStream(oc, par) && avio_open_dyn_buf(&oc->pb) >= 0;
    if (ok)
        ok = avformat_write_header(oc, nullptr) >= 0;
    if (oc->pb) {
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(oc->pb, &bytes);
        av_free(bytes);
        oc->pb = nullptr;
    }
    avformat_free_context(oc);
    return ok;
}

}  // namespace

// The open file: the muxer, its tracks and the times of each.
struct MkvWriter::State : RecordingFile {
    AVFormatContext* oc = nullptr;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    AVPacket* pkt = nullptr;
    AVRational videoTimeBase{1, 1}, audioTimeBase{1, 1};
    CopyTimeline videoLine, audioLine;
    bool headerWritten = false;
    int64_t clusterBytes = 0;  // given to the muxer since the cluster began (it holds them)
    int64_t cuePoints = 0;
    int64_t firstPts = 0, lastPts = 0, prevPts = 0;  // video, in microseconds
    int64_t lastStep = 0;  // the time of one picture
    struct Held {
        AVPacket* pkt;
        bool audio;
        std::chrono::steady_clock::time_point arrival;
    };
    std::vector<Held> held;  // from a first key picture without a time on

    ~State()
    {
        for (Held& h : held)
            av_packet_free(&h.pkt);
        Free();
    }

    void Free()
    {
        av_packet_free(&pkt);
        FreeIo();
        if (oc)
            avformat_free_context(oc);
        oc = nullptr;
        video = audio = nullptr;
        FreeFile();
    }
};

MkvWriter::MkvWriter() = default;

MkvWriter::~MkvWriter() { Close(); }

bool MkvWriter::IsOpen() const { return m != nullptr; }

bool MkvWriter::HasAudio() const { return m && m->audio; }

int64_t MkvWriter::DurationMs() const
{
    if (!m || m_pictures == 0)
        return 0;
    return (m->lastPts + m->lastStep - m->firstPts) / 1000;
}

void MkvWriter::SetFault(Fault fault, int err, const std::string& text)
{
    m_fault = fault;
    m_errno = err;
    m_errorText = text.empty() && err ? ErrnoText(err) : text;
}

bool MkvWriter::Fail(Fault fault, int err, const std::string& text)
{
    SetFault(fault, err, text);
    return false;
}

bool MkvWriter::Open(const std::string& path, const Track& video, const Track& audio, int64_t firstPictureMs,
                     int camera)
{
    Close();
    QuietLibraries();
    m_path = path;
    m_fault = Fault::None;
    m_errno = 0;
    m_errorText.clear();
    m_pictures = m_audioPackets = 0;
    if (!video.par || video.par->codec_type != AVMEDIA_TYPE_VIDEO || video.timeBase.num <= 0 ||
        video.timeBase.den <= 0)
        return Fail(Fault::Codec, 0, "no video to copy");
    const AVOutputFormat* fmt = av_guess_format("matroska", nullptr, nullptr);
    if (!fmt)
        return Fail(Fault::Codec, 0, "no Matroska muxer");
    const AVCodecParameters* sound =
        audio.par && audio.par->codec_type == AVMEDIA_TYPE_AUDIO && audio.timeBase.num > 0 && audio.timeBase.den > 0
            ? audio.par
            : nullptr;
    if (sound && !MuxerTakes(fmt, sound))
        sound = nullptr;  // the pictures are recorded all the same
    // H.264 and H.265 without their parameter sets are tried when the first key picture has given them.
    if (!NeedsParameterSets(video.par) && !MuxerTakes(fmt, video.par))
        return Fail(Fault::Codec, 0, std::string("Matroska takes no ") + avcodec_get_name(video.par->codec_id));

    auto st = std::make_unique<State>();
    st->path = path;
    st->videoTimeBase = video.timeBase;
    st->audioTimeBase = audio.timeBase;
    st->videoLine = CopyTimeline(video.par->video_delay > 0);
    if (avformat_alloc_output_context2(&st->oc, fmt, nullptr, nullptr) < 0 || !st->oc ||
        !(st->video = AddStream(st->oc, video.par)) || (sound && !(st->audio = AddStream(st->oc, sound))) ||
        !(st->pkt = av_packet_alloc()))
        return Fail(Fault::Codec, ENOMEM, "");
    if (firstPictureMs > 0)
        av_dict_set(&st->oc->metadata, "creation_time", CreationTime(firstPictureMs).c_str(), 0);
    av_dict_set(&st->oc->metadata, "WARDEX_FIRST_PICTURE_MS", std::to_string(firstPictureMs).c_str(), 0);
    av_dict_set(&st->oc->metadata, "WARDEX_CAMERA", std::to_string(camera).c_str(), 0);
    return StartFile(std::move(st));
}

bool MkvWriter::StartFile(std::unique_ptr<State> st)
{
    if (int err = st->Create())
        return Fail(Fault::File, err, "");
    m = std::move(st);
    auto fail = [this] {
        m->Free();
        ::unlink(m_path.c_str());
        m.reset();
        return false;
    };
    if (int err = m->Reserve(kHeaderBytes + kTrailerBytes + kStartRoom)) {
        SetFault(Fault::File, err, "");
        return fail();
    }
    if (!m->AttachIo(kIoBufferSize)) {
        SetFault(Fault::Codec, ENOMEM, "");
        return fail();
    }
    m->oc->pb = m->pb;
    m->oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Without its parameter sets the header waits for the first key picture, which has them.
    if (!NeedsParameterSets(m->video->codecpar) && !WriteHeader(nullptr))
        return fail();
    return true;
}

bool MkvWriter::WriteHeader(const AVPacket* firstKey)
{
    if (firstKey && NeedsParameterSets(m->video->codecpar))
        ParameterSetsOf(m->video->codecpar, *firstKey, m->video->codecpar);
    const int err = avformat_write_header(m->oc, nullptr);
    if (err < 0)
        return Fail(Fault::Codec, 0, AvText(err));
    m->headerWritten = true;
    avio_flush(m->pb);
    return CheckIo();
}

bool MkvWriter::CheckIo()
{
    if (m->ioErrno)
        return Fail(Fault::File, m->ioErrno, "");
    return true;
}

bool MkvWriter::EndCluster()
{
    // A null packet makes the muxer close its cluster; the next packet opens a new one.
    av_write_frame(m->oc, nullptr);
    avio_flush(m->pb);
    m->clusterBytes = 0;
    return CheckIo();
}

bool MkvWriter::Write(const AVPacket& packet, bool audio, std::chrono::steady_clock::time_point arrival)
{
    if (!m || m_fault == Fault::File || packet.size <= 0)
        return false;
    if (int err = m->StillLinked())
        return Fail(Fault::File, err, "");  // deleted while open: whatever went in now would be lost
    const bool started = m_pictures > 0 || !m->held.empty();
    if (audio && (!m->audio || !started))
        return true;  // no track for it, or nothing to go with yet
    if (!audio && !started) {
        if (!(packet.flags & AV_PKT_FLAG_KEY))
            return false;
        if (!m->headerWritten && !WriteHeader(&packet))
            return false;
    }
    const AVRational tb = audio ? m->audioTimeBase : m->videoTimeBase;
    const int64_t pts = ToMicroseconds(packet.pts, tb), dts = ToMicroseconds(packet.dts, tb);
    if (!started && pts == CopyTimeline::kNone && dts == CopyTimeline::kNone) {
        // A first key picture without a time: its time follows from the next pictures'.
        return Hold(packet, audio, arrival);
    }
    if (!m->held.empty())
        return Hold(packet, audio, arrival);
    return Place(packet, audio, arrival, pts, dts);
}

bool MkvWriter::Hold(const AVPacket& packet, bool audio, std::chrono::steady_clock::time_point arrival)
{
    AVPacket* copy = av_packet_clone(&packet);
    if (!copy)
        return Fail(Fault::Codec, ENOMEM, "");
    m->held.push_back({copy, audio, arrival});
    int pictures = 0, timed = 0;
    for (const State::Held& h : m->held)
        if (!h.audio) {
            ++pictures;
            timed += h.pkt->pts != AV_NOPTS_VALUE || h.pkt->dts != AV_NOPTS_VALUE;
        }
    return timed >= kTimedToPlaceFirst || pictures >= kMostHeldPictures ? Release() : true;
}

bool MkvWriter::Release()
{
    std::vector<State::Held> held;
    held.swap(m->held);
    // One picture before the earliest of the next ones, a picture being their smallest step.
    std::vector<int64_t> times;
    for (const State::Held& h : held)
        if (!h.audio && (h.pkt->pts != AV_NOPTS_VALUE || h.pkt->dts != AV_NOPTS_VALUE))
            times.push_back(ToMicroseconds(h.pkt->pts != AV_NOPTS_VALUE ? h.pkt->pts : h.pkt->dts, m->videoTimeBase));
    std::sort(times.begin(), times.end());
    int64_t step = 0;
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] >= kShortestStepUs && (step == 0 || times[i] - times[i - 1] < step))
            step = times[i] - times[i - 1];
    const int64_t first = step > 0 ? times.front() - step : CopyTimeline::kNone;
    bool ok = true;
    for (size_t i = 0; i < held.size(); ++i) {
        State::Held& h = held[i];
        const AVRational tb = h.audio ? m->audioTimeBase : m->videoTimeBase;
        if (ok && i == 0)
            ok = Place(*h.pkt, false, h.arrival, first, first);
        else if (ok && (!h.audio || m_pictures > 0))
            ok = Place(*h.pkt, h.audio, h.arrival, ToMicroseconds(h.pkt->pts, tb), ToMicroseconds(h.pkt->dts, tb));
        av_packet_free(&h.pkt);
    }
    return ok;
}

bool MkvWriter::Place(const AVPacket& packet, bool audio, std::chrono::steady_clock::time_point arrival, int64_t pts,
                      int64_t dts)
{
    const bool key = packet.flags & AV_PKT_FLAG_KEY;
    const int64_t arrivalUs =
        std::chrono::duration_cast<std::chrono::microseconds>(arrival.time_since_epoch()).count();
    CopyTimeline& line = audio ? m->audioLine : m->videoLine;
    if (audio && !line.Started())
        line.Beside(m->videoLine);
    const CopyTimeline::Times t = line.Place(pts, dts, arrivalUs, key);
    if (audio && t.pts < m->firstPts)
        return true;  // sound from before the first picture
    if (!audio && key && m_pictures > 0 && !EndCluster())
        return false;
    return Commit(packet, audio, t.pts, t.dts);
}

bool MkvWriter::Commit(const AVPacket& packet, bool audio, int64_t pts, int64_t dts)
{
    const int64_t end = avio_tell(m->pb) + m->clusterBytes + packet.size + kBlockOverhead +
                        (m->cuePoints + 1) * kCueBytes + kTrailerBytes;
    if (int err = m->Reserve(end))
        return Fail(Fault::File, err, "");
    AVStream* s = audio ? m->audio : m->video;
    AVPacket* p = m->pkt;
    if (av_packet_ref(p, &packet) < 0)
        return Fail(Fault::Codec, ENOMEM, "");
    av_packet_free_side_data(p);  // the parameter sets are the header's; the rest is the camera's
    p->stream_index = s->index;
    p->pos = -1;
    int64_t duration = 0;
    if (!audio) {
        // A picture lasts the smallest step between two pictures (B-pictures come out of order).
        const int64_t step = m_pictures > 0 ? std::llabs(pts - m->prevPts) : 0;
        if (step >= kShortestStepUs && (m->lastStep == 0 || step < m->lastStep))
            m->lastStep = step;
        m->prevPts = pts;
        duration = m->lastStep;
    } else if (packet.duration > 0) {
        duration = av_rescale_q(packet.duration, m->audioTimeBase, kMicroseconds);
    }
    p->pts = av_rescale_q(pts, kMicroseconds, s->time_base);
    p->dts = av_rescale_q(dts, kMicroseconds, s->time_base);
    p->duration = av_rescale_q(duration, kMicroseconds, s->time_base);
    const int err = av_write_frame(m->oc, p);
    av_packet_unref(p);
    if (!CheckIo())
        return false;
    if (err < 0)
        return Fail(Fault::Codec, 0, AvText(err));
    m->clusterBytes += packet.size + kBlockOverhead;
    if (audio) {
        ++m_audioPackets;
        return true;
    }
    if (m_pictures == 0)
        m->firstPts = m->lastPts = pts;
    m->lastPts = std::max(m->lastPts, pts);
    if (packet.flags & AV_PKT_FLAG_KEY)
        ++m->cuePoints;
    ++m_pictures;
    return true;
}

bool MkvWriter::Flush()
{
    if (!m || m_fault == Fault::File)
        return false;
    avio_flush(m->pb);
    if (!CheckIo())
        return false;
    if (int err = m->StillLinked())
        return Fail(Fault::File, err, "");
    return true;
}

bool MkvWriter::Close()
{
    if (!m)
        return true;
    if (!m->held.empty() && m_fault != Fault::File)
        Release();
    bool whole = true;
    const bool empty = m_pictures == 0;
    if (m->headerWritten && !empty) {
        // The cues and sizes go into the room reserved for them, also after a failed write.
        if (av_write_trailer(m->oc) < 0)
            whole = false;
        avio_flush(m->pb);
        // Writes that failed are tried once more: the room may be back by now.
        if (!m->RetryPending())
            whole = false;
    }
    // The file is kept out of Free, so that the unused reserve is given back before it closes.
    const int fd = m->fd;
    m->fd = -1;
    m->Free();
    m->fd = fd;
    if (!m->Finish(empty))  // a file without a picture plays nowhere
        whole = false;
    if (!whole && m_fault != Fault::File)
        SetFault(Fault::File, m->ioErrno ? m->ioErrno : EIO, "");
    m.reset();
    return whole;
}
