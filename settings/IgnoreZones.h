// The zones of each camera's picture where motion is ignored, kept in the profile in section
// "ignorezones" as "<camera number>=x,y,w,h;x,y,w,h", each rectangle in fractions of the picture
// (0..1 on both axes). Reading and writing the profile: UI thread; the capture workers read
// them when their detector starts or is told they changed.
#pragma once
#include <QRectF>
#include <string>
#include <vector>

namespace IgnoreZones {

constexpr const char* kSection = "ignorezones";
// Rectangles narrower or lower than this share of the picture are left out (a click, not a drag).
constexpr double kMinSide = 0.01;

// "x,y,w,h;..." with six decimals.
std::string Format(const std::vector<QRectF>& zones);
// The rectangles of a text as Format writes it: each cut to the picture, those that are not four
// numbers or that are left smaller than kMinSide are dropped.
std::vector<QRectF> Parse(const std::string& text);

// The zones of camera `number`, from the profile of theSettings.
std::vector<QRectF> Of(int number);
// Stores the zones of camera `number` (none: its entry goes); false when the profile was not
// written.
bool Store(int number, const std::vector<QRectF>& zones);

}  // namespace IgnoreZones
