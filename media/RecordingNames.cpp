/*
 * Parses and builds the names of day folders and recordings. ParseRecordingName checks a fixed
 * twelve-byte time with full-width colons, removes an optional copy suffix from the end, then
 * reads the camera number; MakeRecordingName writes that shape back.
 */
#include "media/RecordingNames.h"

#include <cstdio>

namespace {

const char kFullWidthColon[] = "\xEF\xBC\x9A";  // "：" U+FF1A

// False when either byte is missing or not an ASCII digit; value is then left as it was.
bool TwoDigits(const std::string& s, size_t at, int& value)
{
    if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9')
        return false;
    value = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

// The month must be 1 to 12, since it indexes the table; ParseDayFolderName checks that range
// before calling. Example: 2000 gives February 29 days, 1900 gives 28.
int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool ParseDayFolderName(const std::string& name, int& year, int& month, int& day)
{
    // Example: "2024-02-29" passes; the year is read as two digit pairs, so "0000" is refused by y
    // < 1.
    if (name.size() != 10 || name[4] != '-' || name[7] != '-')
        return false;
    int y1, y2, m, d;
    if (!TwoDigits(name, 0, y1) || !TwoDigits(name, 2, y2) || !TwoDigits(name, 5, m) || !TwoDigits(name, 8, d))
        return false;
    int y = y1 * 100 + y2;
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m))
        return false;
    year = y;
    month = m;
    day = d;
    return true;
}

bool ParseCameraNumber(const std::string& text, size_t begin, size_t end, uint64_t& number)
{
    // An empty range, a range past the end and a leading zero all fail, so "0" and "07" are
    // refused.
    if (begin >= end || end > text.size() || text[begin] == '0')
        return false;
    uint64_t n = 0;
    for (size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    number = n;
    return true;
}

const char* RecordingExtension(RecordingContainer container)
{
    return container == RecordingContainer::Mkv ? ".mkv" : ".avi";
}

bool HasRecordingExtension(const std::string& name)
{
    return name.size() > 4 && (name.compare(name.size() - 4, 4, ".avi") == 0 || name.compare(name.size() - 4, 4, ".mkv") == 0);
}

bool ParseRecordingName(const std::string& name, RecordingName& out)
{
    // "HH：MM：SS #N[ (K)].ext": 2 + 3 + 2 + 3 + 2 bytes of time, " #", 1 to 10 digits, an optional
    // " (K)" with K from 2 to 999, ".avi" or ".mkv".
    const size_t timeLen = 12;
    // Shortest "HH：MM：SS #1.avi" is 12 + 2 + 1 + 4 = 19 bytes; longest allows ten digits plus "
    // (999)", giving 34.
    if (name.size() < timeLen + 2 + 1 + 4 || name.size() > timeLen + 2 + 10 + 6 + 4 || !HasRecordingExtension(name))
        return false;
    int h, m, s;
    if (!TwoDigits(name, 0, h) || name.compare(2, 3, kFullWidthColon) != 0 || !TwoDigits(name, 5, m) ||
        name.compare(7, 3, kFullWidthColon) != 0 || !TwoDigits(name, 10, s))
        return false;
    // A second of 60 lets a leap second through.
    if (h > 23 || m > 59 || s > 60 || name.compare(timeLen, 2, " #") != 0)
        return false;
    size_t numberEnd = name.size() - 4;
    int copy = 1;
    // Example: in "08：00：05 #3 (2).mkv" the byte before ".mkv" is ')', so K is read between " ("
    // and ')', giving copy 2, and numberEnd moves back to the space before '('.
    if (name[numberEnd - 1] == ')') {
        const size_t open = name.rfind(" (", numberEnd - 1);
        uint64_t k = 0;
        if (open == std::string::npos || open < timeLen + 2 || !ParseCameraNumber(name, open + 2, numberEnd - 1, k) ||
            k < 2 || k > 999)
            return false;
        copy = static_cast<int>(k);
        numberEnd = open;
    }
    uint64_t n = 0;
    // More than ten camera digits fail even when the whole name fit the length bounds.
    if (numberEnd - (timeLen + 2) > 10 || !ParseCameraNumber(name, timeLen + 2, numberEnd, n))
        return false;
    out.hour = h;
    out.minute = m;
    out.second = s;
    out.camera = n;
    out.copy = copy;
    out.container = name.compare(name.size() - 4, 4, ".mkv") == 0 ? RecordingContainer::Mkv : RecordingContainer::Avi;
    return true;
}

bool ParseRecordingFileName(const std::string& name, int& hour, int& minute, int& second, uint64_t& number)
{
    RecordingName parsed;
    if (!ParseRecordingName(name, parsed))
        return false;
    hour = parsed.hour;
    minute = parsed.minute;
    second = parsed.second;
    number = parsed.camera;
    return true;
}

std::string MakeRecordingName(const RecordingName& name)
{
    char time[40];
    std::snprintf(time, sizeof time, "%02d：%02d：%02d #", name.hour, name.minute, name.second);
    std::string out = time + std::to_string(name.camera);
    // A copy of 1 writes no suffix, as the parser returns 1 for a name without one.
    if (name.copy > 1)
        out += " (" + std::to_string(name.copy) + ")";
    return out + RecordingExtension(name.container);
}
