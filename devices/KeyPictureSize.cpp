#include "devices/KeyPictureSize.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

KeyPictureSize::~KeyPictureSize() { Free(); }

void KeyPictureSize::Free()
{
    if (m_parser)
        av_parser_close(m_parser);
    m_parser = nullptr;
    avcodec_free_context(&m_context);
}

void KeyPictureSize::Reset(const AVCodecParameters* par)
{
    Free();
    m_codec = par ? par->codec_id : AV_CODEC_ID_NONE;
    if (m_codec != AV_CODEC_ID_H264 && m_codec != AV_CODEC_ID_HEVC)
        return;
    m_parser = av_parser_init(m_codec);
    m_context = avcodec_alloc_context3(nullptr);
    if (!m_parser || !m_context || avcodec_parameters_to_context(m_context, par) < 0) {
        Free();
        return;
    }
    // Packets from the demuxer are whole pictures: the parser reads them as they are.
    m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
}

cv::Size KeyPictureSize::Read(const AVPacket& packet)
{
    if (!(packet.flags & AV_PKT_FLAG_KEY) || !packet.data || packet.size <= 0)
        return {};
    if (m_codec == AV_CODEC_ID_MJPEG)
        return JpegPictureSize(packet.data, static_cast<size_t>(packet.size));
    if (!m_parser)
        return {};
    // The parser is handed a copy: it may write into what it reads, and the packet is shared with
    // the recording.
    m_copy.assign(packet.data, packet.data + packet.size);
    m_copy.resize(m_copy.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(m_parser, m_context, &out, &outSize, m_copy.data(), packet.size, packet.pts, packet.dts,
                     packet.pos);
    if (m_parser->width > 0 && m_parser->height > 0)
        return {m_parser->width, m_parser->height};
    return {};
}

cv::Size JpegPictureSize(const unsigned char* data, size_t size)
{
    size_t i = 2;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return {};
    while (i + 4 <= size) {
        if (data[i] != 0xFF) {
            ++i;  // not at a marker: damaged or padded, look on
            continue;
        }
        const unsigned char marker = data[i + 1];
        if (marker == 0xFF) {
            ++i;  // fill byte
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;  // markers without a length
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return {};  // the pictures' data (or their end) before any frame header
        const size_t length = static_cast<size_t>(data[i + 2]) << 8 | data[i + 3];
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader && i + 9 <= size && length >= 7) {
            const int height = data[i + 5] << 8 | data[i + 6];
            const int width = data[i + 7] << 8 | data[i + 8];
            return width > 0 && height > 0 ? cv::Size(width, height) : cv::Size();
        }
        if (length < 2)
            return {};
        i += 2 + length;
    }
    return {};
}
