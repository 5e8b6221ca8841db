#include "engine/TimeLabel.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>
#include <algorithm>

TimeLabel::TimeLabel(cv::Size pictureSize)
{
    CvFont font;
    cvInitFont(&font, CV_FONT_HERSHEY_DUPLEX, 0.8, 0.6, 0, 1, 8);
    CvSize textSize;
    int baseline = 0;
    cvGetTextSize("0000-00-00 00:00:00", &font, &textSize, &baseline);
    m_origin = cv::Point(pictureSize.width - textSize.width - 2, pictureSize.height - textSize.height - 2);
    const int top = std::max(0, m_origin.y - textSize.height * 3 / 2 - 4);
    const int left = std::max(0, m_origin.x - 4);
    m_area = cv::Rect2f(float(left) / pictureSize.width, float(top) / pictureSize.height,
                        float(pictureSize.width - left) / pictureSize.width,
                        float(pictureSize.height - top) / pictureSize.height);
    m_fontFace = font.font_face;
    m_fontScale = (font.hscale + font.vscale) / 2;
    m_thickness = font.thickness;
    m_lineType = font.line_type;
}

void TimeLabel::Draw(cv::Mat& picture, const std::string& text) const
{
    cv::putText(picture, text, m_origin, m_fontFace, m_fontScale, cv::Scalar(0, 0, 255), m_thickness, m_lineType,
                false);
}
