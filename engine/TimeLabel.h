// The time label of a camera's pictures: where and how its text is drawn into a picture of a given
// size. The text's smoothed outline and letters are drawn once per text (once a second) into two
// coverage masks, which every picture of that second is then blended with. Capture worker only.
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
    // The same, drawn straight with OpenCV's text drawing (what the blend stands for).
    void DrawDirect(cv::Mat& picture, const std::string& text) const;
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
    cv::Size m_size;     // of the pictures it was laid out for
    // The text the masks hold, their place in the picture, and the coverage (0-255) of the
    // outline and of the letters there.
    mutable std::string m_maskText;
    mutable cv::Rect m_box;
    mutable cv::Mat m_outlineMask, m_textMask;
    void MakeMasks(const std::string& text) const;
};
