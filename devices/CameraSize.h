// Capture size texts ("640x480") and each camera's size setting (section "camera", key
// "size<index>"). Any thread.
#pragma once
#include <opencv2/core/types.hpp>
#include <string>

namespace CameraSize {

// Size text of a camera that has none stored.
constexpr const char* kDefaultText = "640x480";
// Bounds of a size the size chooser accepts, per dimension.
constexpr int kMinExtent = 16;
constexpr int kMaxExtent = 8192;

// Size text -> width, height: split at the first lower-case x, blanks trimmed, each part read as
// an optional sign and decimal digits; a 0 (or unreadable) part becomes 640 or 480.
void Parse(const std::string& text, int& width, int& height);
// The stored size text of camera deviceIndex, kDefaultText when there is none.
std::string Read(int deviceIndex);
// Stores the size text of camera deviceIndex; false when the profile could not be written.
bool Store(int deviceIndex, const std::string& text);
// The size the capture asks camera deviceIndex for: the stored text as Parse reads it.
cv::Size Requested(int deviceIndex);

// A size as the chooser takes it: "<width>x<height>" (an upper-case X too, blanks around the
// numbers allowed), each a whole number from kMinExtent to kMaxExtent. False for anything else.
bool ParseStrict(const std::string& text, cv::Size& size);
// "<width>x<height>".
std::string Text(const cv::Size& size);

}  // namespace CameraSize
