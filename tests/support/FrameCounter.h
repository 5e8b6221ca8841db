// Test helper: reads the number rtsp_test_server writes into each of its pictures (16 black and
// white squares along the top, most significant bit first, each a twentieth of the width).
#pragma once
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace testnet {

// The picture's number, or -1 when the squares cannot be told apart (no such row, a garbled
// picture). picture: BGR or grey, the server's picture alone (cut out of a letterboxed one).
inline int ReadFrameCounter(const cv::Mat& picture)
{
    if (picture.empty() || picture.cols < 160)
        return -1;
    cv::Mat grey;
    if (picture.channels() == 3)
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    else
        grey = picture;
    const int square = picture.cols / 20;  // as the server computes it
    int value = 0;
    for (int bit = 0; bit < 16; ++bit) {
        // The middle half of the square, away from the edges the encoder blurs.
        const cv::Rect inner(bit * square + square / 4, square / 4,
                             std::max(1, square / 2), std::max(1, square / 2));
        if (inner.br().y > grey.rows)
            return -1;
        const double mean = cv::mean(grey(inner))[0];
        if (mean > 90 && mean < 165)
            return -1;  // neither black nor white
        value = value * 2 + (mean >= 165 ? 1 : 0);
    }
    return value;
}

}  // namespace testnet
