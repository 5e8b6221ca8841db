#include "engine/MotionDetector.h"

#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <array>
#include <cmath>

namespace {

// A brightness shift of the whole picture beyond this many grey levels is a light change.
constexpr int kLightShift = 14;
// So is a change of more than this share of the watched area at once.
constexpr double kWholePictureShare = 0.5;
// How fast the background follows the picture where nothing moves, and where something does (so
// that an object that stays becomes background after a while).
constexpr double kStillRate = 0.05;
constexpr double kMovingRate = 0.005;

}  // namespace

MotionDetector::MotionDetector(MotionOptions options) : m_options(std::move(options)) {}

int MotionDetector::PixelThreshold(MotionSensitivity s)
{
    switch (s) {
    case MotionSensitivity::Low: return 40;
    case MotionSensitivity::High: return 18;
    default: return 26;
    }
}

double MotionDetector::AreaThreshold(MotionSensitivity s)
{
    switch (s) {
    case MotionSensitivity::Low: return 0.02;
    case MotionSensitivity::High: return 0.002;
    default: return 0.008;
    }
}

void MotionDetector::PrepareMask(cv::Size workSize)
{
    m_mask = cv::Mat(workSize, CV_8U, cv::Scalar(255));
    for (const cv::Rect2f& z : m_options.ignoreZones) {
        cv::Rect r(cvFloor(z.x * workSize.width), cvFloor(z.y * workSize.height),
                   cvCeil(z.width * workSize.width) + 1, cvCeil(z.height * workSize.height) + 1);
        r &= cv::Rect(0, 0, workSize.width, workSize.height);
        if (!r.empty())
            m_mask(r).setTo(0);
    }
    m_maskArea = cv::countNonZero(m_mask);
}

int MotionDetector::MedianShift(const cv::Mat& grey) const
{
    std::array<int, 511> hist{};
    int n = 0;
    for (int y = 0; y < grey.rows; ++y) {
        const uchar* g = grey.ptr<uchar>(y);
        const float* b = m_background.ptr<float>(y);
        const uchar* m = m_mask.ptr<uchar>(y);
        for (int x = 0; x < grey.cols; x += 2) {  // every second pixel is plenty for a median
            if (!m[x])
                continue;
            ++hist[g[x] - cvRound(b[x]) + 255];
            ++n;
        }
    }
    int seen = 0;
    for (int i = 0; i < static_cast<int>(hist.size()); ++i) {
        seen += hist[i];
        if (seen * 2 >= n)
            return i - 255;
    }
    return 0;
}

MotionResult MotionDetector::Analyse(const cv::Mat& picture)
{
    MotionResult result;
    if (picture.empty())
        return result;
    if (picture.channels() == 3)
        cv::cvtColor(picture, m_grey, cv::COLOR_BGR2GRAY);
    else if (picture.channels() == 4)
        cv::cvtColor(picture, m_grey, cv::COLOR_BGRA2GRAY);
    else
        m_grey = picture;
    const int workWidth = std::min(kWorkWidth, picture.cols);
    const cv::Size workSize(workWidth, std::max(1, cvRound(double(picture.rows) * workWidth / picture.cols)));
    cv::resize(m_grey, m_small, workSize, 0, 0, cv::INTER_AREA);
    // Sensor noise is mostly single pixels; a small blur takes most of it out.
    cv::GaussianBlur(m_small, m_small, cv::Size(5, 5), 0);

    if (m_background.empty() || m_background.size() != workSize || m_sourceSize != picture.size()) {
        m_sourceSize = picture.size();
        PrepareMask(workSize);
        m_small.convertTo(m_background, CV_32F);
        return result;
    }
    if (m_maskArea == 0)
        return result;

    const int shift = MedianShift(m_small);
    if (std::abs(shift) > kLightShift) {
        m_small.convertTo(m_background, CV_32F);
        result.lightChange = true;
        return result;
    }
    // The picture less the small brightness shift, against the background.
    cv::Mat shifted;
    m_small.convertTo(shifted, CV_32F, 1.0, -shift);
    cv::absdiff(shifted, m_background, m_diff);
    const int pixelThreshold = PixelThreshold(m_options.sensitivity);
    cv::threshold(m_diff, m_changed, pixelThreshold, 255, cv::THRESH_BINARY);
    m_changed.convertTo(m_changed, CV_8U);
    cv::bitwise_and(m_changed, m_mask, m_changed);
    // Single changed pixels are noise, not things.
    cv::morphologyEx(m_changed, m_changed, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));

    const int changed = cv::countNonZero(m_changed);
    const double share = double(changed) / m_maskArea;
    if (share > kWholePictureShare) {
        m_small.convertTo(m_background, CV_32F);
        result.lightChange = true;
        return result;
    }
    result.strength = share;
    result.motion = share >= AreaThreshold(m_options.sensitivity);
    if (changed > 0) {
        const cv::Rect b = cv::boundingRect(m_changed);
        const double k = double(picture.cols) / workSize.width;
        result.box = cv::Rect(cvFloor(b.x * k), cvFloor(b.y * k), cvCeil(b.width * k), cvCeil(b.height * k)) &
                     cv::Rect(0, 0, picture.cols, picture.rows);
    }
    // The background follows the picture: quickly where nothing moves, slowly where something does.
    cv::bitwise_not(m_changed, m_still);
    cv::accumulateWeighted(m_small, m_background, kStillRate, m_still);
    cv::accumulateWeighted(m_small, m_background, kMovingRate, m_changed);
    return result;
}
