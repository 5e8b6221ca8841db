// The time label of a camera's pictures: where and how its text is drawn into a picture of a given
// size. Capture worker only.
#pragma once
#include <opencv2/core.hpp>
#include <string>

class TimeLabel {
public:
    // Lays the label out for pictures of pictureSize: bottom right, red on a dark outline, scaled
    // up with pictures wider than 640 and down in pictures too small to hold it whole.
    explicit TimeLabel(cv::Size pictureSize);
    // Draws text into picture at the label's place.
    void Draw(cv::Mat& picture, const std::string& text) const;
    // The part of the picture the label may cover (with a margin), as fractions of the picture.
    cv::Rect2f Area() const { return m_area; }

private:
    cv::Point m_origin;
    cv::Rect2f m_area;
    int m_fontFace = 0;
    double m_fontScale = 0;
    int m_thickness = 1;
    int m_lineType = 8;
    int m_outline = 3;  // thickness of the dark outline
};
