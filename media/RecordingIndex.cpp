/*
 * Lists what a record folder holds: day folders with the photos saved beside them, and the
 * recordings inside one day along with the moment each starts and how long each lasts. Listing
 * reads only names and file types, parsed by ParsePhotoFileName and ParseRecordingName.
 * RecordingStartMs reads each file's own start and checks it against the second in its name,
 * falling back to the file's creation time or to that second. IsFileInUse matches a path against a
 * list, including the same file reached under another name.
 */
#include "media/RecordingIndex.h"

#include "media/AviScan.h"
#include "media/MkvScan.h"
#include "media/RecordingNames.h"
#include "media/PlaybackClock.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// Reads count decimal digits from position at; past the end or on a non-digit it fails and leaves
// value unchanged, so "[12" with at 1 and count 2 gives 12.
bool FixedDigits(const std::string& s, size_t at, size_t count, int& value)
{
    if (at + count > s.size())
        return false;
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    value = v;
    return true;
}

std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// Builds a day folder's name (four-digit year, two-digit month and day), so a photo's date is
// checked exactly as a folder's.
std::string DayName(int y, int m, int d)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// Names of the entries of a folder; nothing when it cannot be read.
std::vector<fs::directory_entry> Entries(const std::string& folder)
{
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    // A read error at the start or partway ends the list with the entries got so far instead of
    // throwing.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(*it);
    return out;
}

}  // namespace

bool ParsePhotoFileName(const std::string& name, int& year, int& month, int& day, int& hour, int& minute,
                        int& second, uint64_t& camera)
{
    // "[" 14 digits "]#" 1 to 10 digits ".jpg"
    if (name.size() < 1 + 14 + 2 + 1 + 4 || name.size() > 1 + 14 + 2 + 10 + 4 || name[0] != '[' ||
        name.compare(15, 2, "]#") != 0 || name.compare(name.size() - 4, 4, ".jpg") != 0)
        return false;
    // The size bounds allow 22 to 31 characters. The 14 digits are read as seven pairs, and the
    // year is made from two of them, so 12 and 34 give 1234.
    int y1, y2, mo, d, h, mi, s;
    if (!FixedDigits(name, 1, 2, y1) || !FixedDigits(name, 3, 2, y2) || !FixedDigits(name, 5, 2, mo) ||
        !FixedDigits(name, 7, 2, d) || !FixedDigits(name, 9, 2, h) || !FixedDigits(name, 11, 2, mi) ||
        !FixedDigits(name, 13, 2, s))
        return false;
    int yy, mm, dd;
    // The date is validated by parsing it as a day folder name, and the second may reach 60.
    if (!ParseDayFolderName(DayName(y1 * 100 + y2, mo, d), yy, mm, dd) || h > 23 || mi > 59 || s > 60)
        return false;
    uint64_t n = 0;
    if (!ParseCameraNumber(name, 17, name.size() - 4, n))
        return false;
    year = yy;
    month = mm;
    day = dd;
    hour = h;
    minute = mi;
    second = s;
    camera = n;
    return true;
}

std::vector<RecordingDay> ListRecordingDays(const std::string& recordFolder)
{
    const std::string folder = WithSlash(recordFolder);
    // Keyed by date so that each day appears once, kept in date order by the map.
    std::map<std::tuple<int, int, int>, RecordingDay> days;
    for (const fs::directory_entry& e : Entries(folder)) {
        const std::string name = e.path().filename().string();
        std::error_code ec;
        int y, m, d, h, mi, s;
        uint64_t n;
        if (ParseDayFolderName(name, y, m, d)) {
            if (!e.is_directory(ec))
                continue;
            // A day folder replaces any entry that a photo of the same date made earlier in the
            // listing.
            RecordingDay& day = days[{y, m, d}];
            day = {name, folder + name + "/", y, m, d};
        } else if (ParsePhotoFileName(name, y, m, d, h, mi, s, n)) {
            // A photo adds its day, with an empty path, only when that date has no entry yet.
            if (!e.is_regular_file(ec) || days.count({y, m, d}))
                continue;
            days[{y, m, d}] = {DayName(y, m, d), "", y, m, d};
        }
    }
    std::vector<RecordingDay> out;
    // Reversed, so the newest day comes first.
    for (auto it = days.rbegin(); it != days.rend(); ++it)
        out.push_back(it->second);
    return out;
}

DayListing ListRecordingDay(const std::string& recordFolder, const RecordingDay& day)
{
    DayListing listing;
    // A day known only from photos has no folder, so only photos are listed for it.
    if (!day.path.empty()) {
        for (const fs::directory_entry& e : Entries(day.path)) {
            const std::string name = e.path().filename().string();
            RecordingFile f;
            std::error_code ec;
            RecordingName parsed;
            if (!ParseRecordingName(name, parsed) || !e.is_regular_file(ec))
                continue;
            f.hour = parsed.hour;
            f.minute = parsed.minute;
            f.second = parsed.second;
            f.camera = parsed.camera;
            f.copy = parsed.copy;
            f.name = name;
            f.path = day.path + name;
            f.start = LocalTime(day.year, day.month, day.day, f.hour, f.minute, f.second);
            // Reads each file for its start, so listing a day costs one file read per recording.
            f.firstFrameMs = RecordingStartMs(f.path, f.start);
            uintmax_t size = e.file_size(ec);
            f.sizeBytes = ec ? 0 : static_cast<uint64_t>(size);
            listing.recordings.push_back(std::move(f));
        }
    }
    const std::string folder = WithSlash(recordFolder);
    // Photos lie in the record folder itself; only those whose name carries this day's date are
    // kept.
    for (const fs::directory_entry& e : Entries(folder)) {
        const std::string name = e.path().filename().string();
        PhotoFile p;
        int y, m, d;
        std::error_code ec;
        if (!ParsePhotoFileName(name, y, m, d, p.hour, p.minute, p.second, p.camera) || y != day.year ||
            m != day.month || d != day.day || !e.is_regular_file(ec))
            continue;
        p.name = name;
        p.path = folder + name;
        p.taken = LocalTime(y, m, d, p.hour, p.minute, p.second);
        listing.photos.push_back(std::move(p));
    }
    // Orders by the time in the name, then camera and copy; the whole name breaks any remaining
    // tie, so the order does not follow the directory's.
    std::sort(listing.recordings.begin(), listing.recordings.end(), [](const RecordingFile& a, const RecordingFile& b) {
        return std::tie(a.hour, a.minute, a.second, a.camera, a.copy, a.name) <
               std::tie(b.hour, b.minute, b.second, b.camera, b.copy, b.name);
    });
    std::sort(listing.photos.begin(), listing.photos.end(), [](const PhotoFile& a, const PhotoFile& b) {
        return std::tie(a.hour, a.minute, a.second, a.camera, a.name) <
               std::tie(b.hour, b.minute, b.second, b.camera, b.name);
    });
    return listing;
}

namespace {

bool IsMatroskaName(const std::string& path)
{
    RecordingName n;
    return ParseRecordingName(fs::path(path).filename().string(), n) && n.container == RecordingContainer::Mkv;
}

}  // namespace

std::optional<int64_t> StatedStartMs(const std::string& path, time_t nameTime)
{
    // The name's second in ms: a nameTime of 100 gives 100000.
    const int64_t nameMs = static_cast<int64_t>(nameTime) * 1000;
    std::optional<int64_t> stated;
    // A Matroska start of 0 or less counts as not stated; an AVI's first-frame time is taken as
    // read.
    if (IsMatroskaName(path)) {
        MkvInfo info;
        if (ReadMkvInfo(path, info, false) && MkvStartMs(info) > 0)
            stated = MkvStartMs(info);
    } else {
        stated = ReadAviFirstFrameMs(path);
    }
    // A file made after its first picture (one recorded around an event, from pictures kept in
    // memory) is named after a later second when its own was taken; a file opened at the start of
    // a run gets its first picture once its camera is open.
    if (stated && *stated >= nameMs - int64_t(kCreationWindowSeconds) * 1000 &&
        *stated < nameMs + int64_t(kTaggedWindowSeconds) * 1000)
        return stated;
    return std::nullopt;
}

int64_t RecordingStartMs(const std::string& path, time_t nameTime)
{
    const int64_t nameMs = static_cast<int64_t>(nameTime) * 1000;
    if (const auto stated = StatedStartMs(path, nameTime))
        return *stated;
    // A Matroska file is made by a writer that states the moment; its creation says nothing more.
    if (IsMatroskaName(path))
        return nameMs;
    struct statx stx;
    // Without a birth time from statx, the name's second is used.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME))
        return nameMs;
    const int64_t createdMs = static_cast<int64_t>(stx.stx_btime.tv_sec) * 1000 + stx.stx_btime.tv_nsec / 1000000;
    // A creation time counts only from the name's second up to kCreationWindowSeconds later.
    if (createdMs < nameMs || createdMs >= nameMs + int64_t(kCreationWindowSeconds) * 1000)
        return nameMs;
    return createdMs;
}

std::optional<int64_t> RecordingLengthMs(const std::string& path)
{
    if (IsMatroskaName(path)) {
        MkvInfo info;
        if (!ReadMkvInfo(path, info) || !info.hasVideo)
            return std::nullopt;
        // A Matroska file's length is the time it covers; a file without video has none.
        return info.coveredMs;
    }
    AviInfo info;
    if (!ReadAviInfo(path, info) || !info.valid)
        return std::nullopt;
    // An AVI's seconds are rounded to ms, so 12.3456 s gives 12346.
    return static_cast<int64_t>(std::llround(info.Seconds() * 1000));
}

bool IsFileInUse(const std::string& path, const std::vector<std::string>& filesInUse)
{
    struct stat st;
    // Device and inode catch the same file reached by another path or a hard link; a path that
    // cannot be stat'ed is left to the path comparison.
    const bool haveId = ::stat(path.c_str(), &st) == 0;
    std::error_code ec;
    fs::path canon = fs::weakly_canonical(fs::path(path), ec);
    // When the canonical form fails, the path is normalized as text only, without looking at the
    // disk.
    if (ec)
        canon = fs::path(path).lexically_normal();
    for (const std::string& p : filesInUse) {
        if (p.empty())
            continue;
        struct stat ust;
        if (haveId && ::stat(p.c_str(), &ust) == 0 && ust.st_dev == st.st_dev && ust.st_ino == st.st_ino)
            return true;
        std::error_code uec;
        fs::path ucanon = fs::weakly_canonical(fs::path(p), uec);
        if (uec)
            ucanon = fs::path(p).lexically_normal();
        if (ucanon == canon)
            return true;
    }
    return false;
}
