// The picture size a compressed stream announces in its key pictures, read without decoding
// them: the sequence parameters of H.264 and H.265 (through FFmpeg's parsers), the frame header of
// a JPEG. Lets a stream that is copied and not decoded notice a change of its size. One thread at
// a time.
#pragma once
#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVCodecParameters;
struct AVCodecParserContext;
struct AVPacket;

class KeyPictureSize {
public:
    KeyPictureSize() = default;
    ~KeyPictureSize();
    KeyPictureSize(const KeyPictureSize&) = delete;
    KeyPictureSize& operator=(const KeyPictureSize&) = delete;

    // For a stream of the given codec (its parameter sets as extradata); forgets the last size.
    void Reset(const AVCodecParameters* par);
    // Reads the size from a key packet; empty when it says none (other packets give none).
    cv::Size Read(const AVPacket& packet);

private:
    void Free();

    int m_codec = 0;  // AVCodecID
    // The sequence parameter sets of the key picture parsed last, and the size they gave: a key
    // picture that repeats them (most cameras send them with each) has that size, unparsed.
    std::vector<uint8_t> m_lastSets;
    cv::Size m_lastSize;
    AVCodecParserContext* m_parser = nullptr;
    AVCodecContext* m_context = nullptr;
    std::vector<uint8_t> m_copy;
};

// The sequence parameter set units (H.264 SPS, H.265 VPS and SPS) an Annex B packet carries
// before its first picture unit, one after the other with their start codes; empty when it has
// none or is not Annex B.
std::vector<uint8_t> SequenceParameterSets(const uint8_t* data, size_t size, bool hevc);

// The size in a JPEG picture's frame header (SOF0..SOF15 but DHT, JPG and DAC); empty when the
// bytes hold none.
cv::Size JpegPictureSize(const unsigned char* data, size_t size);
