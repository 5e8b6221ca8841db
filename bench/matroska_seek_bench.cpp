// Seeking in long Matroska copies, as the player does it: ffmpeg makes a long H.264 file (a test
// pattern, a key picture every 2 s), once closed (with index and duration) and once as a killed
// writer leaves it (no index, no duration, cut within a cluster). For each the program prints the
// time to measure the file (MatroskaInfo: headers and its end) and the time from a seek command to
// the picture on screen (RecordingDecoder), for moments near the end, the middle and the start, each
// sought twice. It only measures; it never fails on speed.
//
//   matroska_seek_bench [--minutes M] [--size WxH] [--keep]
#include "media/MatroskaInfo.h"
#include "media/RecordingDecoder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

bool WaitFor(const RecordingDecoder& d, int64_t frame)
{
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (Clock::now() < deadline) {
        const DecoderState s = d.State();
        if (s.phase == DecoderState::Failed)
            return false;
        if (s.phase == DecoderState::Ready && s.position == frame && s.seekTarget < 0 && !s.seeking)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void Measure(const char* what, const std::string& path)
{
    const auto t0 = Clock::now();
    AviInfo info;
    const bool ok = ReadMatroskaInfo(path, info);
    const double measureMs = MsSince(t0);
    std::printf("%s: %.1f MB, measured in %.1f ms: %s, %lld positions (%.1f s), %s\n", what,
                fs::file_size(path) / 1e6, measureMs, ok ? "ok" : "FAILED", static_cast<long long>(info.frames),
                static_cast<double>(info.frames) / std::max(1u, info.rate), info.closed ? "closed" : "not closed");
    if (!ok)
        return;
    RecordingDecoder d;
    auto t1 = Clock::now();
    d.Open(path, false);
    if (!WaitFor(d, 0)) {
        std::printf("  open FAILED\n");
        return;
    }
    std::printf("  open to first picture: %.1f ms\n", MsSince(t1));
    for (double fraction : {0.9, 0.5, 0.95, 0.1, 0.9}) {
        const auto frame = static_cast<int64_t>(fraction * static_cast<double>(info.frames - 1));
        const auto t = Clock::now();
        d.Seek(frame);
        const bool reached = WaitFor(d, frame);
        std::printf("  seek to %4.0f%% (%7.1f s): %8.1f ms%s\n", fraction * 100,
                    static_cast<double>(frame) / info.rate, MsSince(t), reached ? "" : " FAILED");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int minutes = 20;
    std::string size = "640x360";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--minutes" && i + 1 < argc)
            minutes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--size" && i + 1 < argc)
            size = argv[++i];
        else if (a == "--keep")
            keep = true;
    }
    char tmpl[] = "/tmp/wardex-mkvseek.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    const std::string closed = dir + "/closed.mkv", piped = dir + "/piped.mkv", killed = dir + "/killed.mkv";
    std::printf("making %d minutes of %s H.264 at 25 pictures a second, a key picture every 2 s ...\n", minutes,
                size.c_str());
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=rate=25:size=" + size + " -t " +
                             std::to_string(minutes * 60) +
                             " -c:v libx264 -preset ultrafast -g 50 -metadata WARDEX_FIRST_PICTURE_MS=1700000000000 ";
    if (!Run(make + closed) ||
        !Run("ffmpeg -nostdin -v error -y -i " + closed + " -c copy -f matroska pipe:1 > " + piped))
        return 1;
    fs::copy_file(piped, killed);
    fs::resize_file(killed, fs::file_size(piped) - 12345);
    fs::remove(piped);
    Measure("closed file", closed);
    Measure("killed file", killed);
    if (!keep)
        fs::remove_all(dir);
    else
        std::printf("files kept in %s\n", dir.c_str());
    return 0;
}
