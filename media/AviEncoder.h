// The video encoder of an AVI recording, set up as OpenCV's FFmpeg writer sets it up; any thread.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <cstdint>
#include <string>
#include <vector>

namespace cv {
class Mat;
}
struct SwsContext;

// FFmpeg's text for one of its error codes.
std::string AvErrorText(int err);

// fps as a fraction rate/base within 0.001 (8 -> 8/1, 7.5 -> 75/10, 29.97 -> 2997/100).
AVRational RequestedFrameRate(double fps);

// Opens the encoder of the codec a FourCC names for width x height frames at fps: the FourCC is
// looked up in the container's codec tags, then the RIFF and QuickTime tags, then as a codec
// name, and becomes the tag the container lists for that codec. The encoder gets fps*w*h bit/s
// (3 times that for MJPEG) plus half that twice, a key frame every 12 frames, qmin 3, 4:2:0
// colour (full range for MJPEG), the codec's nearest frame rate when it has a list, and the
// per-codec settings of OpenCV's writer. Null, with `error` set, when there is no such encoder or
// it refuses these values. The caller frees the result (avcodec_free_context).
AVCodecContext* OpenAviEncoder(const AVOutputFormat* fmt, uint32_t& fourcc, double fps, int width, int height,
                               std::string& error);

// Converts one BGR picture (CV_8UC3, at least width x height) into the encoder's picture through
// sws. FFmpeg's SIMD code may read a little past the rows it is given: a picture whose rows are
// not 32-byte steps, or whose end lies near a page boundary, is converted from a padded copy kept
// in aligned. False when the picture cannot be made writable or converted.
bool ConvertBgrPicture(SwsContext* sws, AVFrame* picture, const cv::Mat& bgr, int width, int height,
                       std::vector<uint8_t>& aligned);
