// Fits a picture into a recording of another size without stretching it: scaled to fit, centred,
// the rest black. Capture worker only (dst is reused from call to call).
#pragma once
#include <opencv2/core.hpp>

// Writes src (8-bit BGR) into dst of the given size: scaled as much as fits with its aspect ratio
// kept, centred, with black bands beside or above and below it.
void Letterbox(const cv::Mat& src, cv::Mat& dst, cv::Size size);
// Where a picture of size from lands inside a picture of size into by Letterbox.
cv::Rect LetterboxRect(cv::Size from, cv::Size into);
