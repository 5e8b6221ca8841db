// Soak benchmark support: recordings, their covered time against their playing time, and gaps.
#include "bench/SoakFiles.h"

#include "bench/BenchRuns.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace bench {

namespace {

// Turns a statx timestamp into fractional seconds since the epoch. For example, tv_sec 100 and
// tv_nsec 250000000 give 100.25.
double Seconds(const statx_timestamp& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

// Prints an epoch time as local HH:MM:SS.mmm. The whole seconds go through localtime_r, and the
// milliseconds come from the fractional part, so 100.25 ends in ".250".
std::string Clock(double t)
{
    time_t s = static_cast<time_t>(t);
    tm local{};
    localtime_r(&s, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>((t - std::floor(t)) * 1000));
    return buf;
}

// Finished, read files of each camera in the order they were started.
std::map<int, std::vector<const SoakFile*>> ByCamera(const std::map<std::string, SoakFile>& files)
{
    std::map<int, std::vector<const SoakFile*>> cams;
    // Only files with a playing time enter the list. Compute and PrintFiles subtract a previous
    // file's playing time, and Playing() is -1 until ffprobe has given a frame count and a
    // positive rate.
    for (const auto& [path, f] : files)
        if (f.finished && f.probed && f.Playing() >= 0)
            cams[f.camera].push_back(&f);
    // Sorting by Start() puts the files in recording order, so each neighbouring pair in a list is
    // one boundary. The sort is not stable, so two files with equal starts have no fixed order.
    for (auto& [cam, list] : cams)
        std::sort(list.begin(), list.end(), [](const SoakFile* a, const SoakFile* b) { return a->Start() < b->Start(); });
    return cams;
}

}  // namespace

bool ParseRecordingName(const std::string& dayFolder, const std::string& name, time_t* t, int* camera)
{
    // The name's separators are full-width colons (U+FF1A).
    const std::string wide = "\xEF\xBC\x9A";
    // Each full-width colon is swapped for an ASCII ':' and every other byte is copied unchanged.
    // This lets the sscanf pattern below match the time with plain colons.
    std::string plain;
    for (size_t i = 0; i < name.size();) {
        if (name.compare(i, wide.size(), wide) == 0) {
            plain += ':';
            i += wide.size();
        } else {
            plain += name[i++];
        }
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
    char tail[8] = {};
    // Both strings must parse completely. The day folder must give three numbers, and the name
    // must give hour, minute, second, the camera number after '#', and an extension read as at
    // most three characters that must equal "avi". On a failed parse nothing is written to t or
    // camera.
    if (std::sscanf(dayFolder.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3 ||
        std::sscanf(plain.c_str(), "%2d:%2d:%2d #%d.%3s", &h, &mi, &s, &n, tail) != 5 || std::string(tail) != "avi")
        return false;
    tm local{};
    local.tm_year = y - 1900;
    local.tm_mon = mo - 1;
    local.tm_mday = d;
    local.tm_hour = h;
    local.tm_min = mi;
    local.tm_sec = s;
    // With tm_isdst at -1, mktime works out for itself whether daylight saving applies at that
    // local time.
    local.tm_isdst = -1;
    *t = mktime(&local);
    *camera = n;
    // mktime returns -1 for a time it cannot represent. In that case the function returns false,
    // but *t and *camera have already been written.
    return *t != -1;
}

void SoakFolder::Scan(bool programEnded, double quietS)
{
    std::error_code ec;
    // The iteration stops at the first error it reports, so a folder that cannot be read ends the
    // scan early. Files found before the error are still kept.
    for (auto it = fs::recursive_directory_iterator(m_folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".avi")
            continue;
        const std::string path = it->path().string();
        // operator[] creates the entry the first time a path is seen. An empty path marks that new
        // entry, so each name is parsed only once. A name that does not parse keeps nameTime -1
        // and camera 0.
        SoakFile& f = m_files[path];
        if (f.path.empty()) {
            f.path = path;
            ParseRecordingName(it->path().parent_path().filename().string(), it->path().filename().string(),
                               &f.nameTime, &f.camera);
        }
        struct statx sx {};
        // Times and size are refreshed on every scan, because the newest file keeps growing. If
        // statx fails, the values from the previous scan stay.
        if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_SIZE, &sx) == 0) {
            f.birth = (sx.stx_mask & STATX_BTIME) ? Seconds(sx.stx_btime) : -1;
            f.lastWrite = Seconds(sx.stx_mtime);
            f.bytes = static_cast<int64_t>(sx.stx_size);
        }
    }
    // The newest file of a camera is the one being written.
    std::map<int, double> newest;
    // operator[] starts each camera's entry at 0, so the maximum is simply the latest Start()
    // among that camera's files.
    for (const auto& [path, f] : m_files)
        newest[f.camera] = std::max(newest[f.camera], f.Start());
    const double now = static_cast<double>(time(nullptr));
    for (auto& [path, f] : m_files) {
        // Once set, finished is never cleared. The newest file of a camera becomes finished only
        // when the program has ended. An older file also needs quietS seconds without a write:
        // with quietS 3 and a last write at 100, it is not finished at now 102 but is at 103.
        if (!f.finished)
            f.finished = programEnded || (f.Start() < newest[f.camera] && now - f.lastWrite >= quietS);
        // A failed probe leaves probed false. Compute then counts the file as unreadable, and the
        // next Scan tries ffprobe again.
        if (f.finished && !f.probed) {
            CamResult c;
            c.file = path;
            ProbeFile(c);
            if (c.fileFrames >= 0 && c.fileFps > 0) {
                f.frames = c.fileFrames;
                f.fps = c.fileFps;
                f.probed = true;
            }
        }
    }
}

// Every file counts toward files and megabytes, finished or not. A single file without a creation
// time sets creationTimes to false for the whole set.
SoakFigures SoakFolder::Compute() const
{
    SoakFigures r;
    for (const auto& [path, f] : m_files) {
        ++r.files;
        r.megabytes += static_cast<double>(f.bytes) / 1e6;
        if (f.birth < 0)
            r.creationTimes = false;
        if (!f.finished)
            continue;
        if (!f.probed) {
            ++r.unreadable;
            continue;
        }
        ++r.finished;
        double wall = f.Wall();
        if (wall < kMinDevWallS) {
            ++r.shortFiles;
            if (f.frames == 0)
                ++r.emptyFiles;
            continue;
        }
        // Example: 600 frames at 10 fps play for 60 s. Over a wall time of 59.4 s, that gives dev
        // +0.6 s and pct about +1.01.
        double dev = f.Playing() - wall, pct = dev / wall * 100;
        // The worst file is picked by the absolute percentage, with the sign kept. The first file
        // long enough to count is always taken to start with.
        if (r.worstFile.empty() || std::fabs(pct) > std::fabs(r.worstDevPct)) {
            r.worstDevPct = pct;
            r.worstDevS = dev;
            r.worstFile = path;
        }
    }
    // The first boundary sets the minimum and maximum directly, so the zero defaults do not bias
    // them. With no boundaries at all, the three figures stay 0.
    bool first = true;
    for (const auto& [cam, list] : ByCamera(m_files)) {
        for (size_t k = 1; k < list.size(); ++k) {
            const SoakFile& prev = *list[k - 1];
            const SoakFile& next = *list[k];
            // A positive gap is time covered by neither file. For example, a previous start of 100
            // with 60 s of playing and a next start of 160.4 give a gap of 0.4.
            double gap = next.Start() - (prev.Start() + prev.Playing());
            double closeOpen = next.Start() - prev.lastWrite;
            ++r.boundaries;
            r.maxGapS = first ? gap : std::max(r.maxGapS, gap);
            r.minGapS = first ? gap : std::min(r.minGapS, gap);
            r.maxCloseOpenS = first ? closeOpen : std::max(r.maxCloseOpenS, closeOpen);
            first = false;
        }
    }
    return r;
}

void SoakFolder::PrintFiles() const
{
    std::printf("%4s  %-12s  %-12s  %8s  %8s  %7s  %8s  %8s  %6s  %s\n", "cam", "start", "closed", "wall s", "play s",
                "dev %", "gap s", "c->o s", "frames", "file");
    // Files are grouped per camera in start order. This is the same ByCamera list that Compute
    // uses for its gaps.
    for (const auto& [cam, list] : ByCamera(m_files)) {
        for (size_t k = 0; k < list.size(); ++k) {
            const SoakFile& f = *list[k];
            char gap[16] = "", closeOpen[16] = "";
            // The first file of each camera has no previous file, so its gap and close-to-open
            // columns stay empty.
            if (k > 0) {
                const SoakFile& prev = *list[k - 1];
                std::snprintf(gap, sizeof gap, "%+.3f", f.Start() - (prev.Start() + prev.Playing()));
                std::snprintf(closeOpen, sizeof closeOpen, "%+.3f", f.Start() - prev.lastWrite);
            }
            std::printf("%4d  %-12s  %-12s  %8.3f  %8.3f  %+7.3f  %8s  %8s  %6lld  %s\n", cam, Clock(f.Start()).c_str(),
                        Clock(f.lastWrite).c_str(), f.Wall(), f.Playing(), (f.Playing() - f.Wall()) / f.Wall() * 100,
                        gap, closeOpen, static_cast<long long>(f.frames), fs::path(f.path).filename().c_str());
        }
    }
    // Closed files that ffprobe could not read are not in ByCamera's lists, so they are listed by
    // path after the table.
    for (const auto& [path, f] : m_files)
        if (f.finished && !f.probed)
            std::printf("unreadable: %s\n", path.c_str());
}

}  // namespace bench
