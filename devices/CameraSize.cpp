/*
 * Keeps each camera's requested capture size as "WxH" text under key "size<index>" in section
 * "camera" of the profile and turns that text into a cv::Size. Parse and Requested are lenient and
 * fall back to 640 or 480 for a missing side. ParseStrict accepts only two plain numbers inside
 * kMinExtent to kMaxExtent, and Text writes the form both parsers read.
 */
#include "devices/CameraSize.h"

#include "settings/SettingsStore.h"

#include <QRegularExpression>
#include <QString>
#include <cctype>
#include <climits>
#include <cstdio>

namespace {

// Decimal number with an optional sign at the start of s; 0 when s does not start with one.
// Values beyond the int range are held at its limits.
int LeadingInt(const std::string& s)
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Capping at INT_MAX + 1 keeps long digit runs from overflowing and lets a negative value
        // reach INT_MIN: "-99999999999" gives INT_MIN, "99999999999" gives INT_MAX.
        if (v > static_cast<long long>(INT_MAX) + 1)
            v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        v = -v;
    if (v > INT_MAX)
        v = INT_MAX;
    return static_cast<int>(v);
}

std::string Trimmed(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string SizeKey(int deviceIndex)
{
    char key[32];
    std::snprintf(key, sizeof key, "size%d", deviceIndex);
    return key;
}

}  // namespace

namespace CameraSize {

void Parse(const std::string& text, int& width, int& height)
{
    std::string left, right;
    // Only the first lowercase 'x' splits the text; "640X480" or text without an 'x' leaves both
    // sides empty and yields 640x480.
    size_t x = text.find('x');
    if (x != std::string::npos) {
        left = Trimmed(text.substr(0, x));
        right = Trimmed(text.substr(x + 1));
    }
    width = LeadingInt(left);
    height = LeadingInt(right);
    // A side that is missing or not a number reads as 0 and takes the default, so " 800 x abc"
    // gives 800x480; negative values pass through unchanged.
    if (width == 0)
        width = 640;
    if (height == 0)
        height = 480;
}

std::string Read(int deviceIndex)
{
    return theSettings.GetString("camera", SizeKey(deviceIndex), kDefaultText);
}

bool Store(int deviceIndex, const std::string& text)
{
    return theSettings.SetString("camera", SizeKey(deviceIndex), text);
}

cv::Size Requested(int deviceIndex)
{
    int w = 0, h = 0;
    Parse(Read(deviceIndex), w, h);
    return cv::Size(w, h);
}

bool ParseStrict(const std::string& text, cv::Size& size)
{
    // At most five digits per side keeps toInt inside the int range; uppercase 'X' is accepted
    // here, unlike in Parse.
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9]{1,5})\\s*[xX]\\s*([0-9]{1,5})\\s*$"));
    const QRegularExpressionMatch m = re.match(QString::fromStdString(text));
    if (!m.hasMatch())
        return false;
    const int w = m.captured(1).toInt(), h = m.captured(2).toInt();
    if (w < kMinExtent || w > kMaxExtent || h < kMinExtent || h > kMaxExtent)
        return false;
    size = cv::Size(w, h);
    return true;
}

std::string Text(const cv::Size& size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace CameraSize
