#include "media/MatroskaReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cmath>

MatroskaReader::~MatroskaReader() { Release(); }

void MatroskaReader::Release()
{
    for (AVFrame*& f : m_ahead)
        av_frame_free(&f);
    m_ahead.clear();
    av_frame_free(&m_frame);
    av_packet_free(&m_pkt);
    avcodec_free_context(&m_cc);
    if (m_fc)
        avformat_close_input(&m_fc);
    sws_freeContext(m_sws);
    m_sws = nullptr;
    m_video = -1;
    m_drained = false;
    m_pictureMs = 0;
}

bool MatroskaReader::Open(const std::string& path, bool growing)
{
    Release();
    if (avformat_open_input(&m_fc, path.c_str(), av_find_input_format("matroska"), nullptr) < 0) {
        m_fc = nullptr;
        return false;
    }
    m_video = av_find_best_stream(m_fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = m_video >= 0 ? avcodec_find_decoder(m_fc->streams[m_video]->codecpar->codec_id) : nullptr;
    if (!codec || !(m_cc = avcodec_alloc_context3(codec)) ||
        avcodec_parameters_to_context(m_cc, m_fc->streams[m_video]->codecpar) < 0 || !(m_pkt = av_packet_alloc()) ||
        !(m_frame = av_frame_alloc())) {
        Release();
        return false;
    }
    m_cc->pkt_timebase = m_fc->streams[m_video]->time_base;
    m_cc->thread_count = 0;  // as many as the machine has
    // Frame threads hold pictures back until more are read, which a growing file does not have yet.
    if (growing)
        m_cc->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(m_cc, codec, nullptr) < 0) {
        Release();
        return false;
    }
    // The first picture's time is the origin: the packets start with it.
    for (;;) {
        if (av_read_frame(m_fc, m_pkt) < 0) {
            Release();
            return false;
        }
        if (m_pkt->stream_index == m_video && (m_pkt->pts != AV_NOPTS_VALUE || m_pkt->dts != AV_NOPTS_VALUE))
            break;
        av_packet_unref(m_pkt);
    }
    m_firstPts = m_pkt->pts != AV_NOPTS_VALUE ? m_pkt->pts : m_pkt->dts;
    avcodec_send_packet(m_cc, m_pkt);
    av_packet_unref(m_pkt);
    return true;
}

bool MatroskaReader::ReadPacket()
{
    while (av_read_frame(m_fc, m_pkt) >= 0) {
        if (m_pkt->stream_index != m_video) {
            av_packet_unref(m_pkt);
            continue;
        }
        // A damaged packet is left out; the decoder goes on with the next.
        avcodec_send_packet(m_cc, m_pkt);
        av_packet_unref(m_pkt);
        return true;
    }
    return false;
}

bool MatroskaReader::Decode(AVFrame* into)
{
    for (;;) {
        const int r = avcodec_receive_frame(m_cc, into);
        if (r == 0)
            return true;
        if (r != AVERROR(EAGAIN) || m_drained)
            return false;
        if (!ReadPacket()) {
            // The end: the decoder gives what it still holds.
            avcodec_send_packet(m_cc, nullptr);
            m_drained = true;
        }
    }
}

double MatroskaReader::TimeOf(const AVFrame* f) const
{
    const int64_t t = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    if (t == AV_NOPTS_VALUE)
        return NAN;
    const AVRational tb = m_fc->streams[m_video]->time_base;
    return static_cast<double>(t - m_firstPts) * tb.num * 1000.0 / tb.den;
}

bool MatroskaReader::Grab()
{
    if (!m_fc)
        return false;
    if (!m_ahead.empty()) {
        AVFrame* f = m_ahead.front();
        m_ahead.pop_front();
        av_frame_unref(m_frame);
        av_frame_move_ref(m_frame, f);
        av_frame_free(&f);
    } else if (!Decode(m_frame)) {
        return false;
    }
    m_pictureMs = TimeOf(m_frame);
    return true;
}

bool MatroskaReader::Retrieve(cv::Mat& bgr)
{
    if (!m_fc || !m_frame->data[0] || m_frame->width <= 0 || m_frame->height <= 0)
        return false;
    m_sws = sws_getCachedContext(m_sws, m_frame->width, m_frame->height, static_cast<AVPixelFormat>(m_frame->format),
                                 m_frame->width, m_frame->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr,
                                 nullptr);
    if (!m_sws)
        return false;
    bgr.create(m_frame->height, m_frame->width, CV_8UC3);
    uint8_t* dst[4] = {bgr.data, nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(bgr.step), 0, 0, 0};
    return sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, m_frame->height, dst, dstStride) == m_frame->height;
}

bool MatroskaReader::SeekMs(double ms)
{
    if (!m_fc)
        return false;
    for (AVFrame*& f : m_ahead)
        av_frame_free(&f);
    m_ahead.clear();
    const AVRational tb = m_fc->streams[m_video]->time_base;
    const int64_t target = m_firstPts + static_cast<int64_t>(std::floor(std::max(0.0, ms) * tb.den / (1000.0 * tb.num)));
    // The key picture at or before the moment: by the index when the file has one, else libavformat
    // reads on through the clusters from the last one it knows.
    if (av_seek_frame(m_fc, m_video, target, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(m_fc, m_video, m_firstPts, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(m_cc);
    m_drained = false;
    // Decode on to the moment: the newest picture at or before it (the first of pictures that share
    // its time: a stream's first pictures can), and the ones after.
    std::deque<AVFrame*> newest;
    double newestMs = NAN;
    for (;;) {
        AVFrame* f = av_frame_alloc();
        if (!f || !Decode(f)) {
            av_frame_free(&f);
            break;
        }
        const double t = TimeOf(f);
        if (!newest.empty() && (t == newestMs || (std::isnan(t) && std::isnan(newestMs)))) {
            newest.push_back(f);
            continue;
        }
        if (std::isnan(t) || t <= ms + 0.5) {
            for (AVFrame*& old : newest)
                av_frame_free(&old);
            newest.assign(1, f);
            newestMs = t;
            continue;
        }
        m_ahead = std::move(newest);
        m_ahead.push_back(f);
        return true;
    }
    m_ahead = std::move(newest);
    return !m_ahead.empty();
}
