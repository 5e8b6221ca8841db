/*
 * Turns BGR pictures into compressed packets held in memory, through a libavcodec encoder kept in
 * a private State. Open builds the whole State first and installs it only when every part was
 * made, so a failed Open leaves the encoder closed. Encode converts, numbers and sends one
 * picture, then collects whatever packets come back.
 */
#include "media/FrameEncoder.h"

#include "media/AviEncoder.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

struct FrameEncoder::State {
    AVCodecContext* c = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* pkt = nullptr;
    int width = 0, height = 0;
    int64_t next = 0;
    std::vector<uint8_t> aligned;

    ~State()
    {
        if (sws)
            sws_freeContext(sws);
        av_frame_free(&picture);
        av_packet_free(&pkt);
        avcodec_free_context(&c);
    }
};

FrameEncoder::FrameEncoder() = default;
FrameEncoder::~FrameEncoder() = default;

bool FrameEncoder::Open(uint32_t fourcc, double fps, int width, int height)
{
    m.reset();
    m_error.clear();
    // Clearing the lowest bit rounds odd sizes down, e.g. 641 becomes 640; Encode trims the
    // picture's size the same way before comparing.
    width &= -2;
    height &= -2;
    const AVOutputFormat* fmt = av_guess_format("avi", nullptr, nullptr);
    if (!fmt || !(fps > 0) || !(fps <= 1e6) || width <= 0 || height <= 0) {
        m_error = "frame rate or size out of range";
        return false;
    }
    auto s = std::make_unique<State>();
    // On null, Open returns false with m_error as OpenAviEncoder left it; the partial State is
    // freed by its destructor.
    s->c = OpenAviEncoder(fmt, fourcc, fps, width, height, m_error);
    if (!s->c)
        return false;
    s->width = width;
    s->height = height;
    s->picture = av_frame_alloc();
    s->pkt = av_packet_alloc();
    if (!s->picture || !s->pkt) {
        m_error = "out of memory";
        return false;
    }
    s->picture->format = s->c->pix_fmt;
    s->picture->width = width;
    s->picture->height = height;
    // The scaler only changes the colour layout, BGR24 to the encoder's pixel format, at the same
    // size.
    s->sws = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, s->c->pix_fmt, SWS_BICUBIC, nullptr,
                            nullptr, nullptr);
    if (av_frame_get_buffer(s->picture, 0) < 0 || !s->sws) {
        m_error = "no colour conversion";
        return false;
    }
    m = std::move(s);
    return true;
}

bool FrameEncoder::Encode(const cv::Mat& bgr, std::vector<Packet>& out, bool key)
{
    // Wrong type or size returns false without setting m_error.
    if (!m || bgr.type() != CV_8UC3 || (bgr.cols & -2) != m->width || (bgr.rows & -2) != m->height)
        return false;
    if (!ConvertBgrPicture(m->sws, m->picture, bgr, m->width, m->height, m->aligned)) {
        m_error = "colour conversion failed";
        return false;
    }
    // Each call takes the next number from 0, which comes back in the packets' index.
    m->picture->pts = m->next++;
    // AV_PICTURE_TYPE_NONE leaves the choice of picture type to the encoder.
    m->picture->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int err = avcodec_send_frame(m->c, m->picture);
    // Drains every packet the encoder has ready; each is copied out so the shared packet can be
    // unreferenced and reused.
    while (err >= 0) {
        err = avcodec_receive_packet(m->c, m->pkt);
        if (err < 0)
            break;
        Packet p;
        p.data.assign(m->pkt->data, m->pkt->data + m->pkt->size);
        p.key = (m->pkt->flags & AV_PKT_FLAG_KEY) != 0;
        p.index = m->pkt->pts;
        out.push_back(std::move(p));
        av_packet_unref(m->pkt);
    }
    // EAGAIN (the encoder wants more pictures) and EOF end a normal call, even when the send
    // itself returned them.
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
        return true;
    m_error = AvErrorText(err);
    return false;
}

bool FrameEncoder::Parameters(AVCodecParameters* par) const
{
    return m && par && avcodec_parameters_from_context(par, m->c) >= 0;
}
