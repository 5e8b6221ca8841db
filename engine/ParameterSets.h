// What a compressed H.264 or H.265 picture holds, read from its NAL units without decoding: a
// camera may send its parameter sets as a packet of their own, which belongs to the picture after
// it. Any thread.
#pragma once
#include <cstddef>
#include <cstdint>

// True when data (Annex B: units after 00 00 01 start codes) holds parameter sets, delimiters or
// SEI only, and no picture. False for other codecs (codecId: FFmpeg's AVCodecID as int), for data
// that does not begin with a start code (length-prefixed units), and for data that holds a picture.
bool OnlyParameterSets(const uint8_t* data, size_t size, int codecId);
