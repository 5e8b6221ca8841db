// Decodes the compressed pictures of a network camera into BGR pictures, as much of them as is
// asked (every picture, the key pictures alone, or none: then the decoder and its pictures are let
// go). A packet that cannot be decoded is skipped and decoding goes on from the next key picture.
// One thread at a time.
#pragma once
#include "devices/PictureNeed.h"

#include <opencv2/core.hpp>

#include <cstdint>

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class PacketDecoder {
public:
    PacketDecoder();
    ~PacketDecoder();
    PacketDecoder(const PacketDecoder&) = delete;
    PacketDecoder& operator=(const PacketDecoder&) = delete;

    // For a stream of the codec par describes (copied); the decoder itself is opened when
    // pictures are asked for. False when there is no decoder for that codec.
    bool Reset(const AVCodecParameters* par);
    // How much is decoded from now on. Going up, decoding starts again at the next key picture,
    // since the pictures between refer to ones that were not decoded. False when the decoder
    // cannot be opened.
    bool SetNeed(PictureNeed need);
    PictureNeed Need() const { return m_need; }
    // Starts again from the next key picture (packets were lost before the next one).
    void Restart() { m_needKey = true; }
    // Hands packet to the decoder when the need asks for it; true when it went in.
    bool Feed(const AVPacket& packet);
    // Takes the next decoded picture; false when the decoder has none ready.
    bool Receive();
    // The time stamp of the picture Receive gave, in the stream's units.
    int64_t Pts() const;
    // That picture as 8-bit BGR in its own size, or made smaller to fit within `fit` (in
    // proportion) when it is larger; false when it cannot be converted.
    bool Picture(cv::Mat& bgr, cv::Size fit = {});
    // Its size (empty before the first).
    cv::Size Size() const { return m_size; }
    // Pictures decoded so far.
    int64_t Decoded() const { return m_decoded; }
    void Close();

private:
    bool Open();
    void CloseCodec();

    AVCodecParameters* m_par = nullptr;
    AVCodecContext* m_dec = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_sws = nullptr;
    PictureNeed m_need = PictureNeed::None;
    bool m_needKey = true;
    bool m_hasFrame = false;
    cv::Size m_size;
    int64_t m_decoded = 0;
};
