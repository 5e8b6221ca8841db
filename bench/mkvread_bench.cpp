// What reading a Matroska camera copy costs: its tags and the time it covers (MkvScan, which reads
// only the ends of a file its writer never closed) against a reading of every packet, and the
// repair's copy into a closed file (MkvRemux), for killed files of several sizes. Prints figures.
//
//     build/mkvread_bench [MiB ...]        # default 8 32 128
#include "media/MkvRemux.h"
#include "media/MkvScan.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// ffmpeg writes an H.264 camera-like stream into file and is killed once it passed bytes.
bool MakeKilled(const std::string& file, uintmax_t bytes)
{
    const char* argv[] = {"ffmpeg", "-nostdin", "-v", "quiet", "-y", "-f", "lavfi", "-i",
                          "testsrc=size=1280x720:rate=25", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                          "-b:v", "4M", "-f", "matroska", file.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    std::error_code ec;
    while (fs::file_size(file, ec) < bytes || ec) {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    return true;
}

// Every video packet read from the start: the end of the last picture, in ms.
int64_t ReadAllPackets(const std::string& file)
{
    AVFormatContext* c = nullptr;
    if (avformat_open_input(&c, file.c_str(), nullptr, nullptr) < 0)
        return -1;
    const int v = av_find_best_stream(c, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* p = av_packet_alloc();
    int64_t end = -1;
    while (v >= 0 && av_read_frame(c, p) >= 0) {
        if (p->stream_index == v && p->pts != AV_NOPTS_VALUE)
            end = std::max(end, av_rescale_q(p->pts + p->duration, c->streams[v]->time_base, AVRational{1, 1000}));
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&c);
    return end;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {8, 32, 128};
    const fs::path dir = fs::temp_directory_path() / ("wardex-mkvread-" + std::to_string(getpid()));
    fs::create_directories(dir);
    printf("%8s %10s %12s %14s %12s %12s\n", "MiB", "covers s", "scan ms", "read all ms", "remux ms", "cut ms");
    for (int mib : sizes) {
        const std::string file = (dir / ("killed-" + std::to_string(mib) + ".mkv")).string();
        if (!MakeKilled(file, uintmax_t(mib) << 20)) {
            printf("%8d could not make the file\n", mib);
            continue;
        }
        const double realMiB = double(fs::file_size(file)) / (1 << 20);
        auto t0 = Clock::now();
        MkvInfo info;
        ReadMkvInfo(file, info);
        const double scanMs = MsSince(t0);
        t0 = Clock::now();
        const int64_t allEnd = ReadAllPackets(file);
        const double allMs = MsSince(t0);
        const std::string out = file + ".closed.mkv";
        t0 = Clock::now();
        const MkvRemuxResult r = RemuxMatroska(file, out, nullptr);
        const double remuxMs = MsSince(t0);
        // The same reading of a file cut in the middle of a cluster.
        fs::resize_file(file, fs::file_size(file) * 2 / 3 + 7);
        t0 = Clock::now();
        MkvInfo cut;
        ReadMkvInfo(file, cut);
        const double cutMs = MsSince(t0);
        printf("%8.1f %10.2f %12.1f %14.1f %12.1f %12.1f%s%s\n", realMiB, info.coveredMs / 1000.0, scanMs, allMs,
               remuxMs, cutMs, allEnd >= 0 && info.coveredMs > 0 ? "" : "  (no pictures?)",
               r.ok ? "" : "  (remux failed)");
        fs::remove(out);
        fs::remove(file);
    }
    fs::remove_all(dir);
    return 0;
}
