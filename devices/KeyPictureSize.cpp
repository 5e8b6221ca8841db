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
    m_lastSets.clear();
    m_lastSize = {};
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
    std::vector<uint8_t> sets =
        SequenceParameterSets(packet.data, static_cast<size_t>(packet.size), m_codec == AV_CODEC_ID_HEVC);
    if (!sets.empty() && sets == m_lastSets && !m_lastSize.empty())
        return m_lastSize;
    // The parser is handed a copy: it may write into what it reads, and the packet is shared with
    // the recording.
    m_copy.assign(packet.data, packet.data + packet.size);
    m_copy.resize(m_copy.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(m_parser, m_context, &out, &outSize, m_copy.data(), packet.size, packet.pts, packet.dts,
                     packet.pos);
    if (m_parser->width > 0 && m_parser->height > 0) {
        m_lastSets = std::move(sets);
        m_lastSize = {m_parser->width, m_parser->height};
        return m_lastSize;
    }
    return {};
}

std::vector<uint8_t> SequenceParameterSets(const uint8_t* data, size_t size, bool hevc)
{
    std::vector<uint8_t> out;
    if (!data || size < 4)
        return out;
    // Where each unit begins (after its 00 00 01), up to the first picture unit.
    size_t unit = 0;  // 0: none seen yet
    auto take = [&](size_t end) {
        if (unit == 0)
            return;
        const int type = hevc ? (data[unit] >> 1) & 0x3f : data[unit] & 0x1f;
        const bool sequence = hevc ? type == 32 || type == 33 : type == 7;
        if (sequence) {
            out.insert(out.end(), {0, 0, 1});
            out.insert(out.end(), data + unit, data + end);
        }
    };
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        size_t end = i;
        while (end > unit && end > 0 && data[end - 1] == 0)
            --end;  // the zero before a four-byte start code belongs to it
        take(end);
        unit = i + 3;
        const int type = hevc ? (data[unit] >> 1) & 0x3f : data[unit] & 0x1f;
        const bool picture = hevc ? type < 32 : type >= 1 && type <= 5;
        if (picture)
            return out;
        i += 2;
    }
    take(size);
    return out;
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
