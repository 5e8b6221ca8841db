/*
 * Computes the largest centred rectangle with the source's aspect ratio inside the target, and
 * draws the picture into it, clearing only the bands around it.
 */
#include "engine/Letterbox.h"

#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>

cv::Rect LetterboxRect(cv::Size from, cv::Size into)
{
    if (from.width <= 0 || from.height <= 0 || into.width <= 0 || into.height <= 0)
        return {};
    // The smaller ratio decides: 1280x720 into 640x640 gives scale 0.5, so a 640x360 rectangle at
    // (0, 140).
    const double scale = std::min(static_cast<double>(into.width) / from.width,
                                  static_cast<double>(into.height) / from.height);
    // Clamped to at least 1 px so that a tiny scale still gives a non-empty rectangle, and to the
    // target size so that rounding never spills past it.
    const int w = std::clamp(static_cast<int>(std::lround(from.width * scale)), 1, into.width);
    const int h = std::clamp(static_cast<int>(std::lround(from.height * scale)), 1, into.height);
    return {(into.width - w) / 2, (into.height - h) / 2, w, h};
}

void Letterbox(const cv::Mat& src, cv::Mat& dst, cv::Size size)
{
    const cv::Rect place = LetterboxRect(src.size(), size);
    dst.create(size, CV_8UC3);
    // Only a source or target size with no area gives an empty place; the whole target is then
    // black.
    if (place.empty()) {
        dst.setTo(cv::Scalar::all(0));
        return;
    }
    // Only the bands are cleared; the picture covers the rest.
    dst.rowRange(0, place.y).setTo(cv::Scalar::all(0));
    dst.rowRange(place.y + place.height, size.height).setTo(cv::Scalar::all(0));
    dst.rowRange(place.y, place.y + place.height).colRange(0, place.x).setTo(cv::Scalar::all(0));
    dst.rowRange(place.y, place.y + place.height).colRange(place.x + place.width, size.width).setTo(cv::Scalar::all(0));
    cv::Mat inside = dst(place);
    if (place.size() == src.size())
        src.copyTo(inside);
    else
        cv::resize(src, inside, place.size(), 0, 0, cv::INTER_AREA);
}
