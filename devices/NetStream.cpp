#include "devices/NetStream.h"

#include "devices/NetCameraUrl.h"
#include "platform/UiText.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

Clock::time_point FromSeconds(double s)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)));
}

// How far the camera's clock may run slower than this machine's before its pictures count as late:
// the lateness measure forgives this much per second.
constexpr double kDriftAllowance = 0.001;
// A picture this much later than the stream's timing says is a jump of the camera's clock, not a
// late picture: the timing starts again from it.
constexpr double kClockJumpSeconds = 10.0;

void QuietLibraries()
{
    // FFmpeg's messages may quote the address with its credentials. Set at each open: another
    // user of FFmpeg in the process (OpenCV's capture) sets its own level when it starts.
    av_log_set_level(AV_LOG_QUIET);
}

// The user's capture options for FFmpeg ("key;value|key;value", as OpenCV reads them).
void AddUserOptions(AVDictionary** opts)
{
    const char* text = std::getenv("OPENCV_FFMPEG_CAPTURE_OPTIONS");
    if (!text)
        return;
    std::string all = text;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('|', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string pair = all.substr(start, end - start);
        const size_t sep = pair.find(';');
        if (sep != std::string::npos && sep > 0)
            av_dict_set(opts, pair.substr(0, sep).c_str(), pair.substr(sep + 1).c_str(), 0);
        start = end + 1;
    }
}

}  // namespace

std::string NetFailureText(NetFailure failure)
{
    switch (failure) {
    case NetFailure::None:
    case NetFailure::Stopped:
        return {};
    case NetFailure::BadAddress:
        return UiString("NetStream", "地址无效");
    case NetFailure::NoSuchHost:
        return UiString("NetStream", "找不到主机");
    case NetFailure::Refused:
        return UiString("NetStream", "无法连接：摄像头拒绝了连接");
    case NetFailure::NoAnswer:
        return UiString("NetStream", "无法连接：摄像头没有应答");
    case NetFailure::Unauthorized:
        return UiString("NetStream", "用户名或密码错误");
    case NetFailure::NotFound:
        return UiString("NetStream", "地址不存在");
    case NetFailure::NoStream:
        return UiString("NetStream", "没有可读的视频流");
    case NetFailure::NoPicture:
        return UiString("NetStream", "连上了，但没有收到画面");
    case NetFailure::Lost:
        return UiString("NetStream", "视频流中断");
    }
    return {};
}

NetReach TryNetConnect(const std::string& url, int timeoutMs)
{
    NetCameraEndpoint ep;
    if (!ParseNetCameraEndpoint(url, ep))
        return NetReach::NoSuchHost;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (getaddrinfo(ep.host.c_str(), std::to_string(ep.port).c_str(), &hints, &found) != 0 || !found)
        return NetReach::NoSuchHost;
    NetReach result = NetReach::Unreachable;
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        int err = rc == 0 ? 0 : errno;
        if (rc != 0 && err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int n;
            do {
                n = poll(&p, 1, timeoutMs);
            } while (n < 0 && errno == EINTR);
            if (n == 0) {
                err = ETIMEDOUT;
            } else {
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            }
        }
        close(fd);
        if (err == 0) {
            result = NetReach::Connected;
            break;
        }
        if (err == ECONNREFUSED)
            result = NetReach::Refused;
        else if (err == ETIMEDOUT && result != NetReach::Refused)
            result = NetReach::NoAnswer;
    }
    freeaddrinfo(found);
    return result;
}

struct NetStream::Impl {
    AVFormatContext* fmt = nullptr;
    AVPacket* packet = nullptr;
    int video = -1;
    int audio = -1;
    double timeBase = 0;
    // The stream's time stamps are the camera's (RTP); other streams' are made up by the reader
    // (a multipart MJPEG stream counts pictures at a rate it assumes).
    bool cameraTime = false;
    std::function<bool()> stopped;
    Clock::time_point deadline;
    bool timedOut = false;
    bool pending = false;  // the decoder holds a picture not yet given
    bool opening = false;  // Open waits for the first picture: everything is decoded
    bool quietOpen = false;  // Open waits for the first compressed picture: nothing is decoded
    // The stream's timing: the least (arrival - pts) seen, forgiving the drift since then.
    bool timed = false;
    double offset = 0;
    double offsetAt = 0;
    double lastArrival = 0;

    static int Interrupt(void* opaque)
    {
        auto* self = static_cast<Impl*>(opaque);
        if (self->Stopped())
            return 1;
        if (Clock::now() > self->deadline) {
            self->timedOut = true;
            return 1;
        }
        return 0;
    }

    bool Stopped() const { return stopped && stopped(); }

    void Release()
    {
        avformat_close_input(&fmt);
        av_packet_free(&packet);
        video = -1;
        audio = -1;
        pending = false;
        timed = false;
    }

    // Notes the arrival of a packet with pts (in stream units) and keeps the stream's timing.
    void NoteArrival(int64_t pts, double arrival)
    {
        lastArrival = arrival;
        if (!cameraTime || pts == AV_NOPTS_VALUE || timeBase <= 0)
            return;
        const double off = arrival - static_cast<double>(pts) * timeBase;
        if (timed)
            offset += (arrival - offsetAt) * kDriftAllowance;
        if (!timed || off < offset || off > offset + kClockJumpSeconds)
            offset = off;
        offsetAt = arrival;
        timed = true;
    }

    // When the picture with time stamp pts was taken, on the steady clock, in seconds.
    double TakenAt(int64_t pts) const
    {
        if (!timed || pts == AV_NOPTS_VALUE)
            return lastArrival;
        return std::min(lastArrival, static_cast<double>(pts) * timeBase + offset);
    }
};

NetStream::NetStream(std::function<bool()> stopped) : m(std::make_unique<Impl>())
{
    m->stopped = std::move(stopped);
}

NetStream::~NetStream() { Close(); }

bool NetStream::IsOpen() const { return m->fmt != nullptr; }

const AVCodecParameters* NetStream::CodecParameters() const
{
    return m->fmt && m->video >= 0 ? m->fmt->streams[m->video]->codecpar : nullptr;
}

const AVCodecParameters* NetStream::AudioParameters() const
{
    return m->fmt && m->audio >= 0 ? m->fmt->streams[m->audio]->codecpar : nullptr;
}

AVRational NetStream::VideoTimeBase() const
{
    return m->fmt && m->video >= 0 ? m->fmt->streams[m->video]->time_base : AVRational{0, 1};
}

AVRational NetStream::AudioTimeBase() const
{
    return m->fmt && m->audio >= 0 ? m->fmt->streams[m->audio]->time_base : AVRational{0, 1};
}

bool NetStream::CameraTime() const { return m->cameraTime; }

void NetStream::Close()
{
    m_decoder.Close();
    m->Release();
}

NetFailure NetStream::FailureOf(int err, const std::string& url) const
{
    if (m->Stopped())
        return NetFailure::Stopped;
    if (err == AVERROR_HTTP_UNAUTHORIZED || err == AVERROR_HTTP_FORBIDDEN)
        return NetFailure::Unauthorized;
    if (err == AVERROR_HTTP_NOT_FOUND)
        return NetFailure::NotFound;
    if (err == AVERROR(ECONNREFUSED))
        return NetFailure::Refused;
    if (m->timedOut)
        return TryNetConnect(url, 500) == NetReach::Connected ? NetFailure::NoPicture : NetFailure::NoAnswer;
    switch (TryNetConnect(url, 1000)) {
    case NetReach::NoSuchHost:
        return NetFailure::NoSuchHost;
    case NetReach::Refused:
        return NetFailure::Refused;
    case NetReach::NoAnswer:
    case NetReach::Unreachable:
        return NetFailure::NoAnswer;
    case NetReach::Connected:
        break;
    }
    return NetFailure::NoStream;
}

namespace {

int FindStream(const AVFormatContext* fmt, AVMediaType type)
{
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->codec_type == type && par->codec_id != AV_CODEC_ID_NONE)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

bool NetStream::Open(const std::string& url, int openMs, bool waitPicture)
{
    Close();
    QuietLibraries();
    m_failure = NetFailure::None;
    if (!ValidateNetCameraUrl(url)) {
        m_failure = NetFailure::BadAddress;
        return false;
    }
    m->deadline = Clock::now() + std::chrono::milliseconds(openMs);
    m->timedOut = false;
    m->fmt = avformat_alloc_context();
    m->packet = av_packet_alloc();
    if (!m->fmt || !m->packet) {
        m->Release();
        m_failure = NetFailure::NoStream;
        return false;
    }
    m->fmt->interrupt_callback = {&Impl::Interrupt, m.get()};
    AVDictionary* opts = nullptr;
    AddUserOptions(&opts);
    if (url.size() > 4 && strncasecmp(url.c_str(), "rtsp", 4) == 0 && !av_dict_get(opts, "rtsp_transport", nullptr, 0))
        av_dict_set(&opts, "rtsp_transport", "tcp", 0);
    const int rc = avformat_open_input(&m->fmt, url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        m_failure = FailureOf(rc, url);
        m->Release();
        return false;
    }
    // Most cameras name their codec in the stream description; only when one does not is the
    // stream probed, and briefly, since a probe holds back pictures that are then old.
    m->video = FindStream(m->fmt, AVMEDIA_TYPE_VIDEO);
    if (m->video < 0) {
        m->fmt->probesize = 512 * 1024;
        m->fmt->max_analyze_duration = AV_TIME_BASE;
        if (avformat_find_stream_info(m->fmt, nullptr) >= 0)
            m->video = FindStream(m->fmt, AVMEDIA_TYPE_VIDEO);
    }
    const AVCodecParameters* par = m->video >= 0 ? m->fmt->streams[m->video]->codecpar : nullptr;
    if (!par || !m_decoder.Reset(par) || (waitPicture && !m_decoder.SetNeed(PictureNeed::All))) {
        m_failure = m->Stopped() ? NetFailure::Stopped : NetFailure::NoStream;
        Close();
        return false;
    }
    m->audio = FindStream(m->fmt, AVMEDIA_TYPE_AUDIO);
    m_keyReader.Reset(par);
    m_keySize = {};
    const AVStream* st = m->fmt->streams[m->video];
    m->timeBase = av_q2d(st->time_base);
    m->cameraTime = m->fmt->iformat && std::strcmp(m->fmt->iformat->name, "rtsp") == 0;
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    m_fps = rate.num > 0 && rate.den > 0 && av_q2d(rate) < 1000 ? av_q2d(rate) : 0;
    // The first picture proves the stream can be read and gives its size, whatever is decoded
    // afterwards; a reader that only copies makes do with the first compressed picture.
    m->opening = waitPicture;
    m->quietOpen = !waitPicture;
    bool got = false;
    while (!got && NextFrame(m->deadline))
        got = m_gotPicture || !waitPicture;
    m->opening = false;
    m->quietOpen = false;
    if (!got) {
        if (m_failure != NetFailure::Stopped)
            m_failure = m->timedOut ? NetFailure::NoPicture : NetFailure::NoStream;
        Close();
        return false;
    }
    m->pending = m_gotPicture;
    return true;
}

bool NetStream::ApplyDecoding()
{
    const PictureNeed want = m->opening ? PictureNeed::All : m->quietOpen ? PictureNeed::None : m_want;
    if (want == m_decoder.Need())
        return true;
    if (want != PictureNeed::None)
        QuietLibraries();  // the decoder's complaints about damaged pictures go nowhere either
    return m_decoder.SetNeed(want);
}

bool NetStream::TapPacket()
{
    AVPacket& packet = *m->packet;
    const bool audio = packet.stream_index == m->audio;
    if (packet.stream_index != m->video && !audio)
        return false;
    const Clock::time_point arrival = Clock::now();
    NetPacketInfo info;
    info.audio = audio;
    info.key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    info.arrival = arrival;
    info.taken = arrival;
    if (!audio) {
        m->NoteArrival(packet.pts, Seconds(arrival));
        info.taken = FromSeconds(m->TakenAt(packet.pts));
        m_packetTaken = info.taken;
        const cv::Size announced = m_keyReader.Read(packet);
        if (!announced.empty())
            m_keySize = announced;
    }
    if (m_tap)
        m_tap(packet, info);
    return !audio;
}

bool NetStream::NextFrame(Clock::time_point deadline)
{
    m->deadline = deadline;
    m->timedOut = false;
    m_gotPicture = false;
    if (!ApplyDecoding()) {
        m_failure = NetFailure::NoStream;
        return false;
    }
    for (;;) {
        if (m_decoder.Receive()) {
            m_decoded = m_decoder.Decoded();
            m_decodedSize = m_decoder.Size();
            m_gotPicture = true;
            return true;
        }
        const int rc = av_read_frame(m->fmt, m->packet);
        if (rc < 0) {
            m_failure = m->Stopped() ? NetFailure::Stopped : NetFailure::Lost;
            return false;
        }
        const bool picture = TapPacket();
        const bool decoded = picture && m_decoder.Feed(*m->packet);
        av_packet_unref(m->packet);
        if (picture && !decoded)
            return true;  // came, and is not to be decoded
    }
}

bool NetStream::Fresh()
{
    // Late: its packet came long after the picture was taken (it waited in a buffer). A decoder
    // that falls behind makes no picture late: what counts is when the packet came.
    const double taken = m->TakenAt(m_decoder.Pts());
    if (m->lastArrival - taken > kLateMs / 1000.0) {
        ++m_droppedLate;
        return false;
    }
    m_taken = FromSeconds(taken);
    return true;
}

bool NetStream::Picture(cv::Mat& bgr, cv::Size fit)
{
    return IsOpen() && m_hasPicture && m_decoder.Picture(bgr, fit);
}

bool NetStream::Next(int readMs)
{
    if (!IsOpen())
        return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(readMs);
    m_hasPicture = false;
    if (m->pending) {
        m->pending = false;
        if (Fresh())
            return m_hasPicture = true;
    }
    for (;;) {
        if (!NextFrame(deadline))
            return false;
        if (!m_gotPicture) {
            m_taken = FromSeconds(m->lastArrival);
            return true;
        }
        if (Fresh())
            return m_hasPicture = true;
    }
}
