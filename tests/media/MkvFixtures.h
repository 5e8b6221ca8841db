// Matroska recordings for the tests, made by the ffmpeg command line as a network camera's copy
// would be: finished, killed while being written (no Cues, no Duration, unknown segment size), cut
// off in the middle of a cluster, or without a picture; and what ffprobe reads from them. Test
// thread.
#pragma once
#include "support/TestEnv.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mkvtest {

inline pid_t SpawnTool(const std::vector<std::string>& args, const std::string& out)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

inline int WaitTool(pid_t pid)
{
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// Runs a tool to its end; its standard output, and whether it ended with status 0.
inline std::string Run(const std::vector<std::string>& args, bool* ok = nullptr)
{
    const std::string out = testenv::MakeTempDir("tool") + "/out.txt";
    const pid_t pid = SpawnTool(args, out);
    const int rc = pid > 0 ? WaitTool(pid) : -1;
    if (ok)
        *ok = rc == 0;
    return Slurp(out);
}

// "-metadata KEY=VALUE" for each tag.
inline std::vector<std::string> Tags(const std::vector<std::string>& tags)
{
    std::vector<std::string> out;
    for (const std::string& t : tags) {
        out.push_back("-metadata");
        out.push_back(t);
    }
    return out;
}

// The encoder part: H.264 at 25 pictures a second, a key picture (and so a cluster) every second.
inline std::vector<std::string> Encoder(const std::string& size, const std::string& rate)
{
    return {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-b:v", rate, "-pix_fmt", "yuv420p",
            "-s", size};
}

// A finished Matroska file of `seconds`, with the tags given (and an AAC track with audio).
inline bool MakeFinished(const std::string& file, int seconds, const std::vector<std::string>& tags,
                         bool audio = false)
{
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=320x240:rate=25"};
    if (audio) {
        for (const char* a : {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000"})
            args.push_back(a);
    }
    for (const std::string& a : Encoder("320x240", "300k"))
        args.push_back(a);
    if (audio) {
        for (const char* a : {"-c:a", "aac", "-b:a", "32k"})
            args.push_back(a);
    }
    for (const std::string& t : Tags(tags))
        args.push_back(t);
    for (const std::string& a : {std::string("-t"), std::to_string(seconds), std::string("-f"),
                                 std::string("matroska"), file})
        args.push_back(a);
    bool ok = false;
    Run(args, &ok);
    return ok;
}

// A Matroska file whose writer was killed (SIGKILL) once the file had grown past minBytes: its
// clusters play, but it has no Cues, no Duration and an unknown segment size.
inline bool MakeKilled(const std::string& file, uintmax_t minBytes, const std::vector<std::string>& tags,
                       const std::string& size = "320x240", const std::string& rate = "600k", bool audio = false)
{
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=" + size + ":rate=25"};
    if (audio) {
        for (const char* a : {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-c:a", "aac", "-b:a", "32k"})
            args.push_back(a);
    }
    for (const std::string& a : Encoder(size, rate))
        args.push_back(a);
    for (const std::string& t : Tags(tags))
        args.push_back(t);
    for (const std::string& a : {std::string("-f"), std::string("matroska"), file})
        args.push_back(a);
    const pid_t pid = SpawnTool(args, "/dev/null");
    if (pid <= 0)
        return false;
    const bool grew = testenv::WaitFor([&] {
        std::error_code ec;
        return std::filesystem::file_size(file, ec) >= minBytes && !ec;
    }, 120000);
    kill(pid, SIGKILL);
    WaitTool(pid);
    return grew;
}

// Where the first cluster of a Matroska file begins (its id 1F 43 B6 75); npos without one.
inline size_t FirstCluster(const std::string& bytes) { return bytes.find("\x1F\x43\xB6\x75"); }

inline void CutTo(const std::string& file, uintmax_t size) { std::filesystem::resize_file(file, size); }

// ffprobe's reading of the whole file: from the earliest picture to the end of the latest, in ms
// (-1 without pictures), and how many pictures.
struct Pictures {
    int64_t coveredMs = -1;
    int count = 0;
};

inline Pictures ProbePictures(const std::string& file)
{
    const std::string out = Run({"ffprobe", "-v", "quiet", "-select_streams", "v:0", "-show_entries",
                                 "packet=pts_time,duration_time", "-of", "csv=p=0", file});
    Pictures p;
    double first = 0, last = 0;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        double pts = 0, dur = 0;
        if (sscanf(line.c_str(), "%lf,%lf", &pts, &dur) < 1)
            continue;
        if (p.count == 0 || pts < first)
            first = pts;
        if (p.count == 0 || pts + dur > last)
            last = pts + dur;
        ++p.count;
    }
    if (p.count > 0)
        p.coveredMs = static_cast<int64_t>((last - first) * 1000 + 0.5);
    return p;
}

// The container's duration as ffprobe reads it; -1 when it states none.
inline double ProbeDuration(const std::string& file)
{
    const std::string d =
        Run({"ffprobe", "-v", "quiet", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    return d.empty() || d.find("N/A") != std::string::npos ? -1 : std::stod(d);
}

// Every packet's checksum, with its stream, times and size (ffmpeg's framemd5 of a stream copy).
inline std::string PacketSums(const std::string& file)
{
    const std::string out = Run({"ffmpeg", "-nostdin", "-v", "quiet", "-i", file, "-map", "0", "-c", "copy",
                                 "-f", "framemd5", "-"});
    std::string sums;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            sums += line + "\n";
    return sums;
}

}  // namespace mkvtest
