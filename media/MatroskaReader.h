// Decodes the pictures of a Matroska recording in the order they are shown, with their times,
// through libavformat and libavcodec: from the start, or from any moment on (by the file's index
// when it has one, else by libavformat's own seeking through its clusters). The player's decoder
// thread uses it; one thread at a time.
#pragma once
#include <opencv2/core.hpp>
#include <deque>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class MatroskaReader {
public:
    MatroskaReader() = default;
    ~MatroskaReader();
    MatroskaReader(const MatroskaReader&) = delete;
    MatroskaReader& operator=(const MatroskaReader&) = delete;

    // Opens the file's video stream. growing: a run still writes it, so pictures are decoded
    // without looking ahead (the newest written picture comes out at once).
    bool Open(const std::string& path, bool growing);
    void Release();
    bool IsOpen() const { return m_fc != nullptr; }

    // Decodes the next picture; false at the end of what is written, or on a fault.
    bool Grab();
    // The grabbed picture's time in ms after the file's first picture.
    double PictureMs() const { return m_pictureMs; }
    // The grabbed picture as BGR.
    bool Retrieve(cv::Mat& bgr);
    // Places the reader so that the next Grab gives the newest picture at or before ms after the
    // first picture (the first picture when none is before). False when the file cannot be read there.
    bool SeekMs(double ms);

private:
    bool Decode(AVFrame* into);  // the next picture in display order into `into`
    bool ReadPacket();
    double TimeOf(const AVFrame* f) const;

    AVFormatContext* m_fc = nullptr;
    AVCodecContext* m_cc = nullptr;
    AVPacket* m_pkt = nullptr;
    AVFrame* m_frame = nullptr;      // the grabbed picture
    std::deque<AVFrame*> m_ahead;    // pictures decoded by a seek, given by the next Grabs
    SwsContext* m_sws = nullptr;
    int m_video = -1;
    int64_t m_firstPts = 0;          // the first picture's time, in the stream's units
    double m_pictureMs = 0;
    bool m_drained = false;          // the end of the file was handed to the decoder
};
