// How much a copied camera stream costs to write: MkvWriter (checked writes, reserve, a cluster
// pushed at each key picture) against libavformat's own file writing of the same packets.
// Prints figures; never fails on speed.
//
//   mkvwriter_bench [--size 1280x720] [--seconds 60] [--fps 25] [--rounds 3] [--dir /tmp]
//
// ffmpeg makes the camera's stream once (H.264, a key picture a second); the packets are then
// read into memory and written round after round.
#include "media/MkvWriter.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns the CPU time of the whole process in seconds, summed over all its threads. main only
// subtracts two readings taken around one write, so the starting point of this clock does not
// matter.
double CpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Owns the opened input and a clone of each stream-0 packet. The destructor frees every clone
// before closing the input, and it does so even when Load failed halfway.
struct Source {
    AVFormatContext* fmt = nullptr;
    std::vector<AVPacket*> packets;
    ~Source()
    {
        for (AVPacket*& p : packets)
            av_packet_free(&p);
        avformat_close_input(&fmt);
    }
};

// Reads the whole input into memory so that each write round replays the same packets and pays no
// reading cost. Fails if opening or probing fails, or if no stream-0 packet exists.
bool Load(const std::string& file, Source& src)
{
    if (avformat_open_input(&src.fmt, file.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(src.fmt, nullptr) < 0)
        return false;
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(src.fmt, p) >= 0) {
        if (p->stream_index == 0)
            src.packets.push_back(av_packet_clone(p));
        av_packet_unref(p);
    }
    av_packet_free(&p);
    return !src.packets.empty();
}

// libavformat writing the same packets into a file it opens itself.
bool PlainRemux(const Source& src, const std::string& out)
{
    AVFormatContext* oc = nullptr;
    // Builds a one-stream Matroska output with the input's codec parameters. Clearing codec_tag
    // lets the muxer choose its own tag instead of keeping the input's.
    if (avformat_alloc_output_context2(&oc, nullptr, "matroska", out.c_str()) < 0)
        return false;
    AVStream* st = avformat_new_stream(oc, nullptr);
    avcodec_parameters_copy(st->codecpar, src.fmt->streams[0]->codecpar);
    st->codecpar->codec_tag = 0;
    bool ok = avio_open(&oc->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
    AVPacket* p = av_packet_alloc();
    for (size_t i = 0; ok && i < src.packets.size(); ++i) {
        // Each packet is referenced rather than copied. Its times are rescaled to st->time_base,
        // which avformat_write_header may have changed from what the stream was given.
        av_packet_ref(p, src.packets[i]);
        av_packet_rescale_ts(p, src.fmt->streams[0]->time_base, st->time_base);
        p->stream_index = 0;
        ok = av_write_frame(oc, p) >= 0;
        av_packet_unref(p);
    }
    av_packet_free(&p);
    // The trailer is written only if every packet was written. pb and the context are released on
    // every path after allocation.
    ok = ok && av_write_trailer(oc) >= 0;
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    return ok;
}

// Fakes live arrival: packet i is stamped start + i/fps seconds, so at fps 25 packet 50 arrives at
// 2 s. The loop never waits for those moments; the first failed Write ends the run.
bool Ours(const Source& src, const std::string& out, double fps)
{
    MkvWriter w;
    const AVStream* st = src.fmt->streams[0];
    if (!w.Open(out, {st->codecpar, st->time_base}, {}, 1765987654321, 1))
        return false;
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < src.packets.size(); ++i) {
        const auto arrival = start + std::chrono::microseconds(static_cast<int64_t>(i * 1e6 / fps));
        if (!w.Write(*src.packets[i], false, arrival))
            return false;
    }
    return w.Close();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string size = "1280x720", dir = "/tmp";
    int seconds = 60, fps = 25, rounds = 3;
    // Options are read as flag/value pairs. Unknown flags and a trailing lone flag are ignored,
    // and atoi turns a non-number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--size") size = argv[i + 1];
        else if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
        else if (a == "--fps") fps = std::atoi(argv[i + 1]);
        else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (a == "--dir") dir = argv[i + 1];
    }
    // The pid in the name keeps parallel runs apart. The whole folder is removed at the end.
    const std::string base = dir + "/mkvwriter_bench." + std::to_string(getpid());
    std::filesystem::create_directories(base);
    const std::string camera = base + "/camera.mkv";
    // -g fps gives one key picture per second. -bf 0 rules out B-pictures, so packet order equals
    // display order.
    const std::string make = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + size + ":rate=" +
                             std::to_string(fps) + ":duration=" + std::to_string(seconds) +
                             " -c:v libx264 -preset ultrafast -g " + std::to_string(fps) + " -bf 0 -y " + camera;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the stream\n");
        return 1;
    }
    Source src;
    if (!Load(camera, src)) {
        std::fprintf(stderr, "cannot read %s\n", camera.c_str());
        return 1;
    }
    int64_t bytes = 0;
    for (const AVPacket* p : src.packets)
        bytes += p->size;
    // Mbit/s is bytes*8/seconds/1e6; for example, 7.5 MB over 60 s gives 1.00 Mbit/s.
    std::printf("stream: %s %d fps, %zu pictures, %.1f MB (%.2f Mbit/s)\n", size.c_str(), fps, src.packets.size(),
                bytes / 1e6, bytes * 8.0 / seconds / 1e6);
    for (int r = 0; r < rounds; ++r) {
        // In each round MkvWriter writes first and libavformat second, both from the same
        // in-memory packets. Each output is deleted at once, so disk use does not grow over the
        // rounds.
        for (int which = 0; which < 2; ++which) {
            const std::string out = base + "/out" + std::to_string(r) + "_" + std::to_string(which) + ".mkv";
            const double cpu0 = CpuSeconds();
            const Clock::time_point t0 = Clock::now();
            const bool ok = which == 0 ? Ours(src, out, fps) : PlainRemux(src, out);
            const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
            const double cpu = CpuSeconds() - cpu0;
            // The core share is cpu/seconds*100; for example, 0.3 s of CPU for a 60 s stream
            // prints 0.5 %.
            std::printf("round %d %-22s %s  wall %.3f s  cpu %.3f s  %.2f us cpu/picture  %.4f %% of one core at %d fps\n",
                        r + 1, which == 0 ? "MkvWriter" : "libavformat file io", ok ? "ok  " : "FAIL", wall, cpu,
                        cpu * 1e6 / src.packets.size(), cpu / seconds * 100, fps);
            std::filesystem::remove(out);
        }
    }
    std::filesystem::remove_all(base);
    return 0;
}
