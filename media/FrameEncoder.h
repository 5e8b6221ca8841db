// A video encoder whose compressed pictures stay in memory, set up as a recording's (AviEncoder):
// the pictures of a camera can be kept a while, small, and only some of them go into a file
// later (AviWriter::OpenEncoded). One thread at a time.
#pragma once
#include <opencv2/core.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecParameters;

class FrameEncoder {
public:
    struct Packet {
        std::vector<uint8_t> data;
        bool key = false;
        int64_t index = 0;  // the picture's number in the encoder's stream, from 0
    };

    FrameEncoder();
    ~FrameEncoder();
    FrameEncoder(const FrameEncoder&) = delete;
    FrameEncoder& operator=(const FrameEncoder&) = delete;

    // Opens the encoder the FourCC names for width x height pictures at fps (odd sizes cut to
    // even), with a recording's settings. False, with Error() set, when it cannot be had.
    bool Open(uint32_t fourcc, double fps, int width, int height);
    bool IsOpen() const { return m != nullptr; }
    // Encodes one BGR picture of the opened size and appends what the encoder gave out to out;
    // with key, the picture is made a key picture. False when the picture is of another kind or the
    // encoder failed.
    bool Encode(const cv::Mat& bgr, std::vector<Packet>& out, bool key = false);
    // The codec of the packets, for the file that takes them; false when not open.
    bool Parameters(AVCodecParameters* par) const;
    const std::string& Error() const { return m_error; }

private:
    struct State;
    std::unique_ptr<State> m;
    std::string m_error;
};
