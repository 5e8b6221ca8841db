// Test helpers for the recording player: recordings whose every frame carries the time label as
// the capture worker draws it, reading that label back out of a picture, and a file left without
// index by an ffmpeg that was killed while writing it.
#pragma once
#include "media/AviScan.h"
#include "engine/MonitorEngine.h"
#include "engine/TimeLabel.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <chrono>
#include <csignal>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace recfix {

// The time label as the capture worker draws it.
inline void DrawLabel(cv::Mat& frame, const std::string& text) { TimeLabel(frame.size()).Draw(frame, text); }

inline std::string LabelText(time_t t) { return FormatTime("%Y-%m-%d %H:%M:%S", t); }

// Writes `frames` frames at `fps` (XVID through the FFmpeg back end, as the engine records): a grey
// picture with a white block that moves every frame, and the label of start + frame / fps.
inline bool WriteLabelledRecording(const std::string& path, time_t start, int frames, int fps,
                                   cv::Size size = cv::Size(320, 240))
{
    cv::VideoWriter w(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'), fps, size, true);
    if (!w.isOpened())
        return false;
    for (int i = 0; i < frames; ++i) {
        cv::Mat m(size, CV_8UC3, cv::Scalar(90, 90, 90));
        const int x = 10 + (i * 7) % (size.width - 60);
        cv::rectangle(m, cv::Rect(x, 20, 40, 40), cv::Scalar(240, 240, 240), cv::FILLED);
        DrawLabel(m, LabelText(start + i / fps));
        w.write(m);
    }
    w.release();
    return true;
}

// Which of the candidate label texts a picture shows: the one whose strokes are red while the
// strokes of the others around them are not. Returns its index, or -1 when none stands out.
inline int ReadLabel(const cv::Mat& frame, const std::vector<std::string>& candidates, double* margin = nullptr)
{
    if (frame.empty() || frame.type() != CV_8UC3 || candidates.size() < 2)
        return -1;
    std::vector<cv::Mat> masks;
    cv::Mat all = cv::Mat::zeros(frame.size(), CV_8U);
    for (const std::string& c : candidates) {
        cv::Mat canvas(frame.size(), CV_8UC3, cv::Scalar(0, 0, 0));
        DrawLabel(canvas, c);
        cv::Mat channels[3];
        cv::split(canvas, channels);
        masks.push_back(channels[2] > 0);
        all |= masks.back();
    }
    cv::Mat bgr[3];
    cv::split(frame, bgr);
    cv::Mat redness;
    cv::subtract(bgr[2], cv::max(bgr[0], bgr[1]), redness);  // saturates at 0
    std::vector<double> scores;
    for (const cv::Mat& mask : masks) {
        cv::Mat rest = all & ~mask;
        const double on = cv::mean(redness, mask)[0];
        const double off = cv::countNonZero(rest) ? cv::mean(redness, rest)[0] : 0;
        scores.push_back(on - off);
    }
    size_t best = 0;
    for (size_t i = 1; i < scores.size(); ++i)
        if (scores[i] > scores[best])
            best = i;
    double second = -1e9;
    for (size_t i = 0; i < scores.size(); ++i)
        if (i != best)
            second = std::max(second, scores[i]);
    if (margin)
        *margin = scores[best] - second;
    return scores[best] - second >= 5 ? static_cast<int>(best) : -1;
}

// The label a frame shows, among the seconds around `near`: its time, or -1.
inline time_t ReadLabelTime(const cv::Mat& frame, time_t near, int around = 3)
{
    std::vector<std::string> texts;
    for (int d = -around; d <= around; ++d)
        texts.push_back(LabelText(near + d));
    const int i = ReadLabel(frame, texts);
    return i < 0 ? static_cast<time_t>(-1) : near - around + i;
}

// Every frame of a file, read from its start by OpenCV's FFmpeg back end.
inline std::vector<cv::Mat> ReadAllFrames(const std::string& path)
{
    std::vector<cv::Mat> frames;
    cv::VideoCapture cap(path, cv::CAP_FFMPEG);
    cv::Mat f;
    while (cap.read(f))
        frames.push_back(f.clone());
    return frames;
}

inline bool SameImage(const cv::Mat& a, const cv::Mat& b)
{
    return !a.empty() && a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_L1) == 0;
}

// Records a test pattern with ffmpeg in real time until the file holds at least minFrames whole
// frames, then kills ffmpeg with SIGKILL: the file is left without sizes, counts and index, as a
// crashed run leaves it. Returns the frames counted at the kill, or -1.
inline int64_t RecordAndKill(const std::string& path, int64_t minFrames, const char* size = "320x240")
{
    std::string src = std::string("testsrc=size=") + size + ":rate=8";
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", src,
                                     "-c:v", "mpeg4", "-vtag", "XVID", "-flush_packets", "1", "-f", "avi", path};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    AviFrameCounter counter(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (counter.Update() && counter.Info().frames >= minFrames)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    AviFrameCounter after(path);
    return after.Update() ? after.Info().frames : -1;
}

}  // namespace recfix
