// One camera of a monitoring run: its capture, its video writer and its preview cell. Used by one
// thread at a time: built by the UI thread, opened by the launcher, read by its capture worker,
// closed and destroyed by the UI thread.
#pragma once
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <atomic>
#include <cstdint>
#include <string>

class CPreviewCell;

class CameraChannel {
public:
    enum { SourceNone = 0, SourceCapture = 1 };

    CameraChannel() = default;
    ~CameraChannel();
    CameraChannel(const CameraChannel&) = delete;
    CameraChannel& operator=(const CameraChannel&) = delete;

    // Fills frame with the next picture of an open capture (empty when it delivered nothing);
    // leaves it unchanged when the channel is not open.
    void ReadFrame(cv::Mat& frame);
    // Reads up to 10 frames to learn the real frame size; false when none had a size.
    bool ProbeFrameSize();
    // Opens the AVI writer with the first FourCC that works; returns writerOpen.
    bool OpenWriter(double fps);
    // Releases the capture and the writer; a second call does nothing.
    void CloseChannel();

    cv::VideoCapture capture;
    cv::VideoWriter writer;
    std::string fileName;
    int deviceIndex = 0;
    CPreviewCell* cell = nullptr;
    int sourceKind = SourceNone;
    int writerOpen = 0;
    int width = 320;
    int height = 240;
    double writerFps = 0;  // frame rate the writer was opened with
    // Recording figures kept by the capture worker: frames appended to the file and the steady
    // clock (ms) at the first one. Readable from any thread.
    std::atomic<int64_t> framesWritten{0};
    std::atomic<int64_t> firstFrameMs{0};
    // Passes of the capture worker's loop, counted once per iteration (for measurements).
    std::atomic<int64_t> loops{0};
};

// The codes tried by OpenWriter, in order.
extern const char* const kWriterFourccs[9];
