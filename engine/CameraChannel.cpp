#include "engine/CameraChannel.h"

#include <cmath>
#include <filesystem>

const char* const kWriterFourccs[9] = {"XVID", "PIM1", "MJPG", "MP42", "DIV3",
                                       "DIVX", "U263", "I263", "FLV1"};

CameraChannel::~CameraChannel() { CloseChannel(); }

void CameraChannel::ReadFrame(cv::Mat& frame)
{
    if (sourceKind != SourceCapture)
        return;
    try {
        capture >> frame;
    } catch (const cv::Exception&) {
        frame.release();
    }
}

bool CameraChannel::ProbeFrameSize()
{
    if (sourceKind == SourceNone)
        return false;
    for (int i = 0; i < 10; ++i) {
        cv::Mat frame;
        ReadFrame(frame);
        if (frame.cols != 0 && frame.rows != 0) {
            width = frame.cols;
            height = frame.rows;
            return true;
        }
    }
    return false;
}

bool CameraChannel::OpenWriter(double fps)
{
    if (fileName.empty())
        return writerOpen != 0;
    std::error_code ec;
    if (std::filesystem::exists(fileName, ec))
        std::filesystem::remove(fileName, ec);
    // A frame rate that is not positive (or not a number) cannot give a writer.
    if (!(fps > 0) || !std::isfinite(fps) || width <= 0 || height <= 0) {
        writerOpen = 0;
        return false;
    }
    for (const char* code : kWriterFourccs) {
        int fourcc = cv::VideoWriter::fourcc(code[0], code[1], code[2], code[3]);
        bool ok = false;
        try {
            ok = writer.open(fileName, cv::CAP_FFMPEG, fourcc, fps, cv::Size(width, height), true);
        } catch (const cv::Exception&) {
            ok = false;
        }
        writerOpen = ok ? 1 : 0;
        if (ok) {
            writerFps = fps;
            break;
        }
    }
    return writerOpen != 0;
}

void CameraChannel::CloseChannel()
{
    if (sourceKind == SourceCapture)
        capture.release();
    sourceKind = SourceNone;
    if (writerOpen == 1) {
        writer.release();
        writerOpen = 0;
    }
}
