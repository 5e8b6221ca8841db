// Test helpers for the image holder and the cell device context: coded pictures and drawing a
// matrix the way a capture worker does. Test thread.
#pragma once
#include "devices/CvvImage.h"
#include "devices/DeviceContext.h"

#include <QColor>
#include <opencv2/core.hpp>

namespace cvvtest {

// A BGR picture whose every pixel tells where it is: blue = x, green = y, red = 7.
inline cv::Mat Coded(int w, int h)
{
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y), 7);
    return m;
}

inline QRgb Rgb(const cv::Vec3b& bgr) { return qRgb(bgr[2], bgr[1], bgr[0]); }

inline QRgb At(const CDC& dc, int x, int y) { return dc.CopyImage().pixel(x, y); }

// Points a holder at a matrix for one draw, the way a capture worker does.
inline void DrawMat(const cv::Mat& m, CDC& dc, RECT rect, int origin = 0)
{
    IplImage header = cvIplImage(m);
    header.origin = origin;
    CvvImage img;
    img.heldImage = &header;
    img.DrawToRect(&dc, &rect);
    img.heldImage = nullptr;
}

}  // namespace cvvtest
