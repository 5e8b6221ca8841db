#include "engine/TimeLabel.h"

#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>

namespace {
constexpr const char* kWidestText = "0000-00-00 00:00:00";
// Share of the picture's width the label takes, and the most of its height.
constexpr double kWidthShare = 0.5;
constexpr double kMostHeightShare = 0.12;
}

TimeLabel::TimeLabel(cv::Size pictureSize)
{
    m_fontFace = cv::FONT_HERSHEY_DUPLEX;
    m_lineType = cv::LINE_AA;
    int baseline = 0;
    const cv::Size unit = cv::getTextSize(kWidestText, m_fontFace, 1.0, 1, &baseline);
    // The label grows and shrinks with the picture, so it is whole in a small one and readable in a
    // large one; it never takes more than the picture's width (less a margin).
    const int width = std::max(1, pictureSize.width);
    const int height = std::max(1, pictureSize.height);
    double scale = kWidthShare * width / unit.width;
    scale = std::min(scale, kMostHeightShare * height / (unit.height + baseline));
    scale = std::min(scale, (width - 4.0) / unit.width);
    m_fontScale = std::max(scale, 0.2);
    m_thickness = std::max(1, static_cast<int>(std::lround(m_fontScale * 1.2)));
    m_outline = m_thickness + std::max(2, m_thickness);
    const cv::Size text = cv::getTextSize(kWidestText, m_fontFace, m_fontScale, m_thickness, &baseline);
    const int margin = std::max(2, m_outline / 2 + 1);
    m_origin = cv::Point(std::max(0, width - text.width - margin), std::max(text.height, height - baseline - margin));
}

void TimeLabel::Draw(cv::Mat& picture, const std::string& text) const
{
    // A dark outline under the red text keeps it readable on red and on busy scenes.
    cv::putText(picture, text, m_origin, m_fontFace, m_fontScale, cv::Scalar(0, 0, 0), m_outline, m_lineType, false);
    cv::putText(picture, text, m_origin, m_fontFace, m_fontScale, cv::Scalar(0, 0, 255), m_thickness, m_lineType,
                false);
}
