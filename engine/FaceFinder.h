// Faces in the pictures with motion (OpenCV's Haar cascade from Debian's opencv-data), within a
// CPU budget all cameras share: the search is by far the dearest part of the analysis, so it may
// spend only kCpuShare of one core over time, and each camera waits its turn (longer the more
// cameras see motion at once). One thread at a time (the event analysis).
#pragma once
#include "engine/MotionDetector.h"

#include <opencv2/core.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace cv {
class CascadeClassifier;
}

class FaceFinder {
public:
    // Pictures are searched in a grey copy at most this wide (a face of about 24 px in it is
    // found; smaller copies lose too many faces for what they save).
    static constexpr int kWidth = 640;
    // The share of one core the searches may take, the least credit that may be saved for a
    // burst (more when searches cost more), and the shortest time between two searches of one
    // camera. An ordinary turn leaves the credit of kUrgentSearches searches for a new motion
    // (as many as confirm a face).
    static constexpr double kCpuShare = 0.015;
    static constexpr double kBurstMs = 100;
    static constexpr int kUrgentSearches = 2;
    static constexpr int64_t kMinIntervalMs = 500;

    FaceFinder();
    ~FaceFinder();
    FaceFinder(const FaceFinder&) = delete;
    FaceFinder& operator=(const FaceFinder&) = delete;

    // Loads the cascade once; false when it cannot be read (faces are then never found).
    bool Load(const std::string& cascadePath);
    bool Loaded() const { return m_cascade != nullptr; }

    // Whether the camera's picture taken at nowMs may be searched, with `wanting` cameras seeing
    // motion at the moment. An urgent search (the first few of a new motion, when a face coming
    // in is likeliest) waits only for the budget and kMinIntervalMs, not for the others' turns.
    // Does not spend anything.
    bool TurnFor(int camera, int64_t nowMs, int wanting, bool urgent = false);
    // Searches the area of the picture (the whole picture when too small), spends its CPU time
    // from the budget and marks the camera's turn as taken. motion = a face was found; strength =
    // the largest face's share of the picture.
    MotionResult Search(int camera, const cv::Mat& picture, cv::Rect area, int64_t nowMs);
    // The same search without budget or turns (measurements).
    MotionResult SearchNow(const cv::Mat& picture, cv::Rect area);

    double AverageCostMs() const { return m_averageMs; }

private:
    void Refill(int64_t nowMs);

    std::unique_ptr<cv::CascadeClassifier> m_cascade;
    std::map<int, int64_t> m_lastSearch;  // by camera: when it was last searched
    double m_creditMs = kBurstMs;
    int64_t m_refilledMs = -1;
    double m_averageMs = 10;  // running average of one search's CPU time
};
