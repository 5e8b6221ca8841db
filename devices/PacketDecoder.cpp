#include "devices/PacketDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>

PacketDecoder::PacketDecoder() = default;

PacketDecoder::~PacketDecoder() { Close(); }

void PacketDecoder::CloseCodec()
{
    sws_freeContext(m_sws);
    m_sws = nullptr;
    avcodec_free_context(&m_dec);
    av_frame_free(&m_frame);
    m_hasFrame = false;
    m_needKey = true;
}

void PacketDecoder::Close()
{
    CloseCodec();
    avcodec_parameters_free(&m_par);
    m_need = PictureNeed::None;
}

bool PacketDecoder::Reset(const AVCodecParameters* par)
{
    const PictureNeed need = m_need;
    Close();
    if (!par || !avcodec_find_decoder(par->codec_id))
        return false;
    m_par = avcodec_parameters_alloc();
    if (!m_par || avcodec_parameters_copy(m_par, par) < 0) {
        avcodec_parameters_free(&m_par);
        return false;
    }
    return SetNeed(need);
}

bool PacketDecoder::Open()
{
    const AVCodec* codec = m_par ? avcodec_find_decoder(m_par->codec_id) : nullptr;
    if (!codec || !(m_dec = avcodec_alloc_context3(codec)))
        return false;
    m_dec->thread_count = 1;  // many cameras share the cores; one thread each decodes in order
    m_dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    m_frame = av_frame_alloc();
    if (!m_frame || avcodec_parameters_to_context(m_dec, m_par) < 0 || avcodec_open2(m_dec, codec, nullptr) < 0) {
        CloseCodec();
        return false;
    }
    m_needKey = true;
    return true;
}

bool PacketDecoder::SetNeed(PictureNeed need)
{
    if (need == PictureNeed::None) {
        CloseCodec();
        m_need = need;
        return true;
    }
    if (!m_dec && m_par && !Open())
        return false;
    if (need == PictureNeed::All && m_need != PictureNeed::All)
        m_needKey = true;  // the pictures since the last key one were not all decoded
    // A key picture decoded alone is no reference for anything decoded after it: its deblocking,
    // a good part of the decoding, is left out (the picture is only looked at, small).
    if (m_dec)
        m_dec->skip_loop_filter = need == PictureNeed::KeyFrames ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
    m_need = need;
    return m_dec != nullptr;
}

bool PacketDecoder::Feed(const AVPacket& packet)
{
    if (!m_dec || m_need == PictureNeed::None)
        return false;
    const bool key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    if (!key && (m_needKey || m_need == PictureNeed::KeyFrames))
        return false;
    m_needKey = false;
    // A damaged packet is skipped; the decoder goes on from the next key picture.
    if (avcodec_send_packet(m_dec, &packet) == AVERROR(EAGAIN)) {
        // The decoder holds pictures not taken yet: they are old now.
        while (avcodec_receive_frame(m_dec, m_frame) == 0)
            ++m_decoded;
        avcodec_send_packet(m_dec, &packet);
    }
    return true;
}

bool PacketDecoder::Receive()
{
    m_hasFrame = m_dec && avcodec_receive_frame(m_dec, m_frame) == 0;
    if (m_hasFrame) {
        ++m_decoded;
        m_size = cv::Size(m_frame->width, m_frame->height);
    }
    return m_hasFrame;
}

int64_t PacketDecoder::Pts() const { return m_hasFrame ? m_frame->best_effort_timestamp : AV_NOPTS_VALUE; }

bool PacketDecoder::Picture(cv::Mat& bgr, cv::Size fit)
{
    const AVFrame* f = m_frame;
    if (!m_hasFrame || !f || f->width <= 0 || f->height <= 0)
        return false;
    cv::Size out(f->width, f->height);
    if (fit.width > 0 && fit.height > 0 && (out.width > fit.width || out.height > fit.height)) {
        const double k = std::min(double(fit.width) / out.width, double(fit.height) / out.height);
        out = cv::Size(std::max(2, int(out.width * k)), std::max(2, int(out.height * k)));
    }
    // Made smaller, each pixel is the average of the area it stands for: as good a picture as the
    // bilinear filter gives, at a fraction of its cost when a large picture goes into a small cell.
    const int flags = out.width < f->width ? SWS_AREA : SWS_BILINEAR;
    m_sws = sws_getCachedContext(m_sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), out.width,
                                 out.height, AV_PIX_FMT_BGR24, flags, nullptr, nullptr, nullptr);
    if (!m_sws)
        return false;
    bgr.create(out.height, out.width, CV_8UC3);
    uint8_t* dst[4] = {bgr.data, nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(bgr.step), 0, 0, 0};
    sws_scale(m_sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    return true;
}
