#include "engine/TimeLabel.h"

#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {
constexpr const char* kWidestText = "0000-00-00 00:00:00";
// The label's size in a picture up to 640 wide; wider pictures scale it up in proportion.
constexpr double kBaseScale = 0.8;
constexpr double kBaseWidth = 640.0;
// The most of the picture's height the label takes.
constexpr double kMostHeightShare = 0.12;
}

TimeLabel::TimeLabel(cv::Size pictureSize) : m_size(pictureSize)
{
    m_fontFace = cv::FONT_HERSHEY_DUPLEX;
    m_lineType = cv::LINE_AA;
    int baseline = 0;
    const cv::Size unit = cv::getTextSize(kWidestText, m_fontFace, 1.0, 1, &baseline);
    // The label grows with a large picture, so it is readable there, and shrinks in a small one
    // until it is whole: never more than the picture's width (less a margin).
    const int width = std::max(1, pictureSize.width);
    const int height = std::max(1, pictureSize.height);
    double scale = kBaseScale * std::max(1.0, width / kBaseWidth);
    scale = std::min(scale, kMostHeightShare * height / (unit.height + baseline));
    scale = std::min(scale, (width - 12.0) / unit.width);
    m_fontScale = std::max(scale, 0.2);
    m_thickness = std::max(1, static_cast<int>(std::lround(m_fontScale * 1.2)));
    // Two pixels of dark at least on each side of a stroke: one is lost in a busy or red and green
    // scene.
    m_outline = std::max(m_thickness + 4, 4 * m_thickness);
    const cv::Size text = cv::getTextSize(kWidestText, m_fontFace, m_fontScale, m_thickness, &baseline);
    const int margin = m_outline / 2 + 2;  // the outline and its smoothed edge stay inside
    m_origin = cv::Point(std::max(0, width - text.width - margin), std::max(text.height, height - baseline - margin));
    // Where the label may be drawn, as shares of the picture (left out of motion detection).
    const int top = std::max(0, m_origin.y - text.height * 3 / 2 - m_outline);
    const int left = std::max(0, m_origin.x - m_outline);
    m_area = cv::Rect2f(float(left) / width, float(top) / height, float(width - left) / width,
                        float(height - top) / height);
}

void TimeLabel::DrawDirect(cv::Mat& picture, const std::string& text) const
{
    // A dark outline under the red text keeps it readable on red and on busy scenes.
    cv::putText(picture, text, m_origin, m_fontFace, m_fontScale, cv::Scalar(0, 0, 0), m_outline, m_lineType, false);
    cv::putText(picture, text, m_origin, m_fontFace, m_fontScale, cv::Scalar(0, 0, 255), m_thickness, m_lineType,
                false);
}

void TimeLabel::MakeMasks(const std::string& text) const
{
    m_maskText = text;
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, m_fontFace, m_fontScale, m_outline, &baseline);
    // The text's box with room for the outline's width and its smoothed edge on every side.
    const int pad = m_outline + 2;
    const cv::Rect box(m_origin.x - pad, m_origin.y - size.height - pad, size.width + 2 * pad,
                       size.height + baseline + 2 * pad);
    m_box = box & cv::Rect(cv::Point(), m_size);
    m_outlineMask = cv::Mat::zeros(m_box.size(), CV_8UC1);
    m_textMask = cv::Mat::zeros(m_box.size(), CV_8UC1);
    const cv::Point origin = m_origin - m_box.tl();
    cv::putText(m_outlineMask, text, origin, m_fontFace, m_fontScale, cv::Scalar(255), m_outline, m_lineType, false);
    cv::putText(m_textMask, text, origin, m_fontFace, m_fontScale, cv::Scalar(255), m_thickness, m_lineType, false);
}

void TimeLabel::Draw(cv::Mat& picture, const std::string& text) const
{
    if (picture.size() != m_size || picture.type() != CV_8UC3) {
        DrawDirect(picture, text);  // a picture of another kind than laid out for
        return;
    }
    if (text != m_maskText)
        MakeMasks(text);
    // As the smoothed drawing does: each colour over what is there by its coverage, the outline
    // (black) first, then the red letters.
    for (int y = 0; y < m_box.height; ++y) {
        uint8_t* px = picture.ptr<uint8_t>(m_box.y + y) + m_box.x * 3;
        const uint8_t* outline = m_outlineMask.ptr<uint8_t>(y);
        const uint8_t* letters = m_textMask.ptr<uint8_t>(y);
        for (int x = 0; x < m_box.width; ++x, px += 3) {
            const int o = outline[x], t = letters[x];
            if ((o | t) == 0)
                continue;
            for (int c = 0; c < 3; ++c) {
                int v = (px[c] * (255 - o) + 127) / 255;
                v = (v * (255 - t) + (c == 2 ? 255 * t : 0) + 127) / 255;
                px[c] = static_cast<uint8_t>(v);
            }
        }
    }
}
