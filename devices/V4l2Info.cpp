/*
 * Asks V4L2 device nodes about themselves through the file system and ioctl. FindStableIdentity
 * and ResolveStableIdentity map a node to the udev link pointing at it and back, by comparing
 * canonical paths. ListV4l2FrameSizes opens the node, walks its capture formats and each format's
 * frame size records, and passes the raw records to SizesFromFrameSizeRecords. That function turns
 * them into a sorted size list without repeats. No state is kept between calls.
 */
#include "devices/V4l2Info.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Capture sizes offered inside a stepwise or continuous range when they lie on its steps.
constexpr int kUsualSizes[][2] = {{160, 120},  {176, 144},  {320, 240},   {352, 288},   {640, 360},
                                  {640, 480},  {800, 600},  {1024, 768},  {1280, 720},  {1280, 960},
                                  {1280, 1024}, {1600, 1200}, {1920, 1080}, {2560, 1440}, {3840, 2160}};

// Repeats the call while a signal interrupts it, so EINTR is not taken as the end of an
// enumeration.
int Ioctl(int fd, unsigned long request, void* arg)
{
    int rc;
    do {
        rc = ioctl(fd, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// True when value lies in [min, max] and on the grid starting at min; a step of 0 or 1 accepts
// every value. Example: min 160, step 16 gives 640 true ((640-160)%16 == 0) and 650 false.
bool OnSteps(uint32_t value, uint32_t min, uint32_t max, uint32_t step)
{
    if (value < min || value > max)
        return false;
    return step <= 1 || (value - min) % step == 0;
}

}  // namespace

std::string FindStableIdentity(const std::string& node, const std::string& devFolder)
{
    std::error_code ec;
    const fs::path target = fs::canonical(node, ec);
    if (ec)
        return {};
    for (const char* kind : {"by-id", "by-path"}) {
        std::vector<fs::path> links;
        // A missing folder sets ec and yields no entries, so the other kind is still tried.
        for (const auto& e : fs::directory_iterator(fs::path(devFolder) / "v4l" / kind, ec))
            if (e.is_symlink(ec))
                links.push_back(e.path());
        // Sorting makes the choice among several links to the same node the same on every run.
        std::sort(links.begin(), links.end());
        for (const fs::path& link : links) {
            std::error_code lec;
            // A dangling link sets lec and is skipped even if the returned path happened to
            // compare equal.
            if (fs::canonical(link, lec) == target && !lec)
                return link.string();
        }
    }
    return {};
}

std::string ResolveStableIdentity(const std::string& stableId)
{
    std::error_code ec;
    // Only a path that is itself a symlink counts, so passing a plain node path gives "".
    if (stableId.empty() || !fs::is_symlink(stableId, ec))
        return {};
    const fs::path node = fs::canonical(stableId, ec);
    return ec ? std::string() : node.string();
}

std::vector<cv::Size> SizesFromFrameSizeRecords(const std::vector<v4l2_frmsizeenum>& records)
{
    std::vector<cv::Size> out;
    for (const v4l2_frmsizeenum& r : records) {
        if (r.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            if (r.discrete.width > 0 && r.discrete.height > 0)
                out.emplace_back(static_cast<int>(r.discrete.width), static_cast<int>(r.discrete.height));
            continue;
        }
        if (r.type != V4L2_FRMSIZE_TYPE_STEPWISE && r.type != V4L2_FRMSIZE_TYPE_CONTINUOUS)
            continue;
        const v4l2_frmsize_stepwise& s = r.stepwise;
        if (s.min_width == 0 || s.min_height == 0 || s.max_width < s.min_width || s.max_height < s.min_height)
            continue;
        // A continuous range has no grid: a step of 1 lets every usual size inside the range
        // through.
        const uint32_t stepW = r.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : s.step_width;
        const uint32_t stepH = r.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : s.step_height;
        out.emplace_back(static_cast<int>(s.min_width), static_cast<int>(s.min_height));
        out.emplace_back(static_cast<int>(s.max_width), static_cast<int>(s.max_height));
        for (const auto& u : kUsualSizes)
            if (OnSteps(u[0], s.min_width, s.max_width, stepW) && OnSteps(u[1], s.min_height, s.max_height, stepH))
                out.emplace_back(u[0], u[1]);
    }
    std::sort(out.begin(), out.end(), [](const cv::Size& a, const cv::Size& b) {
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    });
    // Removes sizes given twice, such as a range minimum that is also a usual size or the same
    // size under two formats.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<cv::Size> ListV4l2FrameSizes(const std::string& node)
{
    int fd;
    do {
        fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {};
    std::vector<v4l2_frmsizeenum> records;
    // The loops are bounded at 64 formats and 256 sizes per format, so a driver that keeps
    // answering cannot keep them running.
    for (uint32_t f = 0; f < 64; ++f) {
        v4l2_fmtdesc fmt{};
        fmt.index = f;
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The first failing index ends the formats; a failure at index 0 leaves records empty and
        // the result empty.
        if (Ioctl(fd, VIDIOC_ENUM_FMT, &fmt) < 0)
            break;
        for (uint32_t i = 0; i < 256; ++i) {
            v4l2_frmsizeenum size{};
            size.index = i;
            size.pixel_format = fmt.pixelformat;
            if (Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0)
                break;
            records.push_back(size);
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                break;  // a range is the only record of its format
        }
    }
    close(fd);
    return SizesFromFrameSizeRecords(records);
}
