/*
 * Sets up the video encoder of an AVI recording and converts pictures for it. OpenAviEncoder
 * resolves the FourCC through CodecForFourcc, picks the pixel format and bit rate, takes the frame
 * rate from RequestedFrameRate as moved by CodecRate, and opens the codec context. The caller then
 * passes each BGR picture to ConvertBgrPicture with the sws context and frame it owns, reusing the
 * same aligned buffer on every call. AvErrorText turns FFmpeg's negative codes into the text
 * returned in error.
 */
#include "media/AviEncoder.h"

extern "C" {
#include <libswscale/swscale.h>
}
#include <opencv2/core.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The codec a FourCC names, looked up the way OpenCV's FFmpeg writer does it; fourcc becomes the
// tag written into the file (one the container lists for that codec).
AVCodecID CodecForFourcc(const AVOutputFormat* fmt, uint32_t& fourcc)
{
    // The container's own tag list is tried first, so a FourCC it knows keeps its tag unchanged.
    AVCodecID id = av_codec_get_id(fmt->codec_tag, fourcc);
    if (id == AV_CODEC_ID_NONE) {
        const AVCodecTag* const fallback[] = {avformat_get_riff_video_tags(), avformat_get_mov_video_tags(),
                                              nullptr};
        id = av_codec_get_id(fallback, fourcc);
    }
    // As a last resort the four bytes, lowest byte first, are lowercased and looked up as a codec
    // name.
    if (id == AV_CODEC_ID_NONE) {
        char name[5];
        for (int i = 0; i < 4; ++i)
            name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>((fourcc >> (8 * i)) & 0xFF)));
        name[4] = 0;
        if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(name))
            id = d->id;
    }
    // When the codec was found outside the container's list, fourcc becomes the tag the container
    // lists for that codec; if it lists none, fourcc stays as given.
    if (id != AV_CODEC_ID_NONE && av_codec_get_id(fmt->codec_tag, fourcc) != id) {
        if (unsigned int tag = av_codec_get_tag(fmt->codec_tag, id))
            fourcc = tag;
    }
    return id;
}

// The requested rate, moved to the codec's nearest supported rate when it has a list.
AVRational CodecRate(const AVCodec* codec, double fps)
{
    AVRational r = RequestedFrameRate(fps);
    if (codec->supported_framerates) {
        const AVRational* best = nullptr;
        AVRational bestError{INT_MAX, 1};
        // The list ends with an entry whose den is 0; the error is the absolute difference, and on
        // a tie the earlier entry wins.
        for (const AVRational* p = codec->supported_framerates; p->den != 0; ++p) {
            AVRational error = av_sub_q(r, *p);
            if (error.num < 0)
                error.num = -error.num;
            if (av_cmp_q(error, bestError) < 0) {
                bestError = error;
                best = p;
            }
        }
        if (best)
            r = *best;
    }
    return r;
}

}  // namespace

std::string AvErrorText(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(err, buf, sizeof buf);
    return buf;
}

AVRational RequestedFrameRate(double fps)
{
    // For 7.5: rate 8 misses by 0.5, so base becomes 10 and rate 75, which is exact, giving 75/10.
    // The base stops at 1000000.
    int rate = static_cast<int>(fps + 0.5), base = 1;
    while (std::fabs(static_cast<double>(rate) / base - fps) > 0.001 && base < 1000000) {
        base *= 10;
        rate = static_cast<int>(fps * base + 0.5);
    }
    return AVRational{rate, base};
}

AVCodecContext* OpenAviEncoder(const AVOutputFormat* fmt, uint32_t& fourcc, double fps, int width, int height,
                               std::string& error)
{
    const AVCodecID id = CodecForFourcc(fmt, fourcc);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
    if (!codec) {
        error = "no encoder for this FourCC";
        return nullptr;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) {
        error = "out of memory";
        return nullptr;
    }
    AVPixelFormat pixFmt = AV_PIX_FMT_YUV420P;
    double bitrateScale = 1;
    if (id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_LJPEG) {
        pixFmt = AV_PIX_FMT_YUVJ420P;
        bitrateScale = 3;
    }
    // For 8 fps at 640x480 this is 2457600 bit/s, or three times that for MJPEG; the cap at half
    // of INT_MAX keeps the sum within int.
    const double bitrate = std::min(bitrateScale * fps * width * height, static_cast<double>(INT_MAX) / 2);
    const int ibitrate = static_cast<int>(bitrate + 0.5);
    c->codec_id = codec->id;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->codec_tag = fourcc;
    c->qmin = 3;
    c->width = width;
    c->height = height;
    const AVRational rate = CodecRate(codec, fps);
    // The time base is the inverse of the rate: 75/10 gives 10/75.
    c->time_base = AVRational{rate.den, rate.num};
    c->gop_size = 12;
    c->pix_fmt = pixFmt;
    if (id == AV_CODEC_ID_MPEG2VIDEO)
        c->max_b_frames = 2;
    if (id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MSMPEG4V3)
        c->mb_decision = 2;
    if (fmt->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Half the rate is added twice on the way in OpenCV's writer (stream set-up, codec opening).
    int64_t bitRate = std::min<int64_t>(static_cast<int64_t>(ibitrate) + ibitrate / 2, INT_MAX);
    // With ibitrate 2457600 the first step gives 3686400 and this one 4915200, each capped at
    // INT_MAX.
    bitRate = std::min<int64_t>(bitRate + static_cast<int64_t>(bitrate / 2), INT_MAX);
    c->bit_rate = bitRate;
    c->bit_rate_tolerance = static_cast<int>(bitRate);
    const int err = avcodec_open2(c, codec, nullptr);
    if (err < 0) {
        error = AvErrorText(err);
        // The context is freed here on failure, so the caller frees only a non-null result.
        avcodec_free_context(&c);
        return nullptr;
    }
    return c;
}

bool ConvertBgrPicture(SwsContext* sws, AVFrame* picture, const cv::Mat& bgr, int width, int height,
                       std::vector<uint8_t>& aligned)
{
    const uint8_t* data = bgr.data;
    int step = static_cast<int>(bgr.step[0]);
    const size_t kSimd = 32, kPageMask = ~static_cast<size_t>(4095);
    const uintptr_t dataEnd = reinterpret_cast<uintptr_t>(data) + static_cast<size_t>(height) * step;
    // The copy is taken when rows are not a multiple of 32 bytes or when the 32 bytes on either
    // side of the data's end fall in different 4096-byte pages.
    if (step % 32 != 0 || ((dataEnd - kSimd) & kPageMask) != ((dataEnd + kSimd) & kPageMask)) {
        const int alignedStep = (step + 31) & ~31;
        // Only width*3 bytes of each row are copied; the extra kSimd bytes give over-reads past
        // the last row somewhere to land.
        aligned.resize(static_cast<size_t>(alignedStep) * height + kSimd);
        for (int y = 0; y < height; ++y)
            std::memcpy(aligned.data() + static_cast<size_t>(y) * alignedStep, bgr.ptr(y), width * 3);
        data = aligned.data();
        step = alignedStep;
    }
    // The frame may still share buffers with an encoder packet; making it writable ensures
    // sws_scale never writes into them.
    if (av_frame_make_writable(picture) < 0)
        return false;
    const uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
    const int srcStride[4] = {step, 0, 0, 0};
    return sws_scale(sws, src, srcStride, 0, height, picture->data, picture->linesize) >= 0;
}
