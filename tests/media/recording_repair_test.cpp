#include "MkvFixtures.h"
#include "media/AviScan.h"
#include "media/AviWriter.h"
#include "media/MkvScan.h"
#include "media/PlaybackClock.h"
#include "media/RecordingIndex.h"
#include "media/RecordingRepair.h"
#include "support/TestEnv.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <chrono>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

extern char** environ;

namespace {

const std::string C = "\xEF\xBC\x9A";  // full-width colon

std::string Rec(const char* hh, const char* mm, const char* ss, const char* n, const char* ext = ".avi")
{
    return std::string(hh) + C + mm + C + ss + " #" + n + ext;
}

std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& log)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int RunWait(const std::vector<std::string>& args, const std::string& log)
{
    pid_t pid = Spawn(args, log);
    if (pid < 0)
        return -1;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Output of a command (stdout only).
std::string Capture(const std::vector<std::string>& args)
{
    const std::string out = testenv::MakeTempDir("cap") + "/out.txt";
    pid_t pid = Spawn(args, out);
    if (pid < 0)
        return {};
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return Slurp(out);
}

// ffprobe's view of a file: container duration (-1 when it has none) and video frames decoded.
struct Probe {
    double duration = -1;
    long frames = -1;
    bool clean = false;  // decoding the whole file printed no error
};

Probe ProbeFile(const std::string& file)
{
    Probe p;
    std::string d = Capture({"ffprobe", "-v", "quiet", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    if (!d.empty() && d.find("N/A") == std::string::npos)
        p.duration = std::stod(d);
    std::string f = Capture({"ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", "-of", "csv=p=0", file});
    if (!f.empty() && f[0] >= '0' && f[0] <= '9')
        p.frames = std::stol(f);
    std::string errs = Capture({"sh", "-c", "ffmpeg -v error -i \"$1\" -f null - 2>&1", "sh", file});
    p.clean = errs.empty();
    return p;
}

// A complete XVID AVI of `seconds` at 8 frames a second, as the recorder writes them.
void MakeComplete(const std::string& file, int seconds)
{
    const std::string log = testenv::MakeTempDir("log") + "/ffmpeg.txt";
    ASSERT_EQ(RunWait({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc=size=320x240:rate=8", "-t", std::to_string(seconds), "-c:v", "mpeg4",
                       "-vtag", "XVID", "-g", "12", "-f", "avi", file},
                      log),
              0)
        << Slurp(log);
}

// A recording whose writer was killed mid-run: a live source written packet by packet, SIGKILL once
// the file has grown past minBytes.
void MakeKilled(const std::string& file, uintmax_t minBytes)
{
    const std::string log = testenv::MakeTempDir("log") + "/ffmpeg.txt";
    pid_t pid = Spawn({"ffmpeg", "-nostdin", "-v", "error", "-y", "-re", "-f", "lavfi", "-i",
                       "testsrc=size=320x240:rate=8", "-c:v", "mpeg4", "-vtag", "XVID", "-g", "12",
                       "-flush_packets", "1", "-f", "avi", file},
                      log);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testenv::WaitFor([&] {
        std::error_code ec;
        return fs::file_size(file, ec) >= minBytes && !ec;
    }));
    kill(pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
}

void Patch32(const std::string& file, long offset, uint32_t value)
{
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    const char b[4] = {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF), char(value >> 24)};
    f.write(b, 4);
}

}  // namespace

TEST(RecordingRepair, TellsUnfinishedFilesFromCompleteOnes)
{
    const std::string dir = testenv::MakeTempDir("kinds");
    const std::string complete = dir + "/complete.avi";
    MakeComplete(complete, 2);
    const std::string all = Slurp(complete);
    const size_t idx = all.rfind("idx1");
    ASSERT_NE(idx, std::string::npos);

    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return dir + "/" + name;
    };
    const std::string openRiff = write("open-riff.avi", all);
    Patch32(openRiff, 4, 0xFFFFFFFFu);
    const std::string noIndex = write("no-index.avi", all.substr(0, idx));
    Patch32(noIndex, 4, uint32_t(idx - 8));
    const std::string cut = write("cut.avi", all.substr(0, all.size() / 2));

    struct Case { std::string path; bool needs; };
    const Case cases[] = {
        {complete, false},
        {openRiff, true},
        {noIndex, true},
        {cut, true},
        {write("empty.avi", ""), false},
        {write("text.avi", "this is not a video at all"), false},
        {write("wave.avi", "RIFF\x24\0\0\0WAVEfmt "), false},
        {dir + "/missing.avi", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordingRepair::NeedsRepair(c.path), c.needs) << c.path;
}

TEST(RecordingRepair, KilledRecordingGetsItsIndexAndKeepsItsName)
{
    const std::string root = testenv::MakeTempDir("rec");
    const fs::path day = fs::path(root) / "2026-12-17";
    fs::create_directories(day);
    const std::string killed = (day / Rec("10", "00", "00", "1")).string();
    MakeKilled(killed, 60 * 1024);
    ASSERT_TRUE(RecordingRepair::NeedsRepair(killed));
    const Probe before = ProbeFile(killed);
    EXPECT_LT(before.duration, 0) << "a killed file has no duration yet";

    // Neighbours that must come through byte for byte: a complete recording, a photo, a file of
    // another program with a recording's look but a foreign name, and an odd folder.
    const std::string done = (day / Rec("09", "00", "00", "2")).string();
    MakeComplete(done, 1);
    const std::string foreign = (day / "backup.avi").string();
    fs::copy_file(killed, foreign);
    fs::create_directories(fs::path(root) / "odd folder");
    const std::string oddCopy = (fs::path(root) / "odd folder" / Rec("10", "00", "00", "1")).string();
    fs::copy_file(killed, oddCopy);
    std::ofstream(fs::path(root) / "[20261217100000]#1.jpg") << "jpeg";
    std::map<std::string, std::string> others;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path() != killed)
            others[e.path().string()] = Slurp(e.path());

    const std::vector<std::string> found = RecordingRepair::FindUnfinished(root);
    ASSERT_EQ(found, std::vector<std::string>{killed});

    RecordingRepair::FileResult r = RecordingRepair::RepairFile(killed);
    ASSERT_EQ(r.outcome, RecordingRepair::Outcome::Repaired) << r.error;
    EXPECT_FALSE(RecordingRepair::NeedsRepair(killed));
    const Probe after = ProbeFile(killed);
    EXPECT_TRUE(after.clean);
    EXPECT_EQ(after.frames, r.packets);
    // Playing time: one eighth of a second per frame written before the kill.
    ASSERT_GT(after.duration, 0);
    EXPECT_NEAR(after.duration, r.packets / 8.0, r.packets / 8.0 * 0.02 + 0.126);
    EXPECT_GE(after.frames, before.frames - 1);

    size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path() == killed)
            continue;
        ++count;
        ASSERT_TRUE(others.count(e.path().string())) << "new file " << e.path();
        EXPECT_EQ(Slurp(e.path()), others[e.path().string()]) << e.path();
    }
    EXPECT_EQ(count, others.size());
}

TEST(RecordingRepair, FileThatCannotBeRepairedStaysAsItIs)
{
    const std::string root = testenv::MakeTempDir("bad");
    const fs::path day = fs::path(root) / "2026-12-17";
    fs::create_directories(day);
    const std::string bad = (day / Rec("11", "00", "00", "3")).string();
    std::string bytes = std::string("RIFF\xFF\xFF\xFF\xFF" "AVI ", 12) + std::string(4000, '\x5A');
    std::ofstream(bad, std::ios::binary) << bytes;
    ASSERT_TRUE(RecordingRepair::NeedsRepair(bad));

    RecordingRepair::FileResult r = RecordingRepair::RepairFile(bad);
    EXPECT_EQ(r.outcome, RecordingRepair::Outcome::Failed);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(Slurp(bad), bytes);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(day))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "no partial copy is left behind";
}

TEST(RecordingRepair, BackgroundPassReportsWhatItDid)
{
    const std::string root = testenv::MakeTempDir("pass");
    const fs::path day = fs::path(root) / "2026-12-16";
    fs::create_directories(day);
    const std::string a = (day / Rec("23", "00", "00", "1")).string();
    MakeKilled(a, 30 * 1024);
    const std::string bad = (day / Rec("23", "00", "00", "2")).string();
    std::ofstream(bad, std::ios::binary) << std::string("RIFF\xFF\xFF\xFF\xFF" "AVI junk", 16);

    RecordingRepairer repairer;
    std::atomic<int> started{-1};
    std::atomic<bool> finished{false};
    RecordingRepair::Summary summary;
    ASSERT_TRUE(repairer.Start(
        root, [&](int n) { started = n; },
        [&](const RecordingRepair::Summary& s) {
            summary = s;
            finished = true;
        }));
    repairer.Wait();
    ASSERT_TRUE(finished.load());
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(summary.found, 2);
    EXPECT_EQ(summary.repaired, 1);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(RecordingRepair::SummaryText(summary), "已修复上次未正常结束的录像：1个文件，1个文件无法修复（已原样保留）");
    EXPECT_FALSE(RecordingRepair::NeedsRepair(a));
    EXPECT_TRUE(fs::exists(bad));
}

// A run killed right after it opened a file leaves the header and nothing else: nothing to keep,
// so the repair deletes it, and the next pass has nothing to say about it.
TEST(RecordingRepair, FileWithoutAFrameIsDeletedAndNotReportedAgain)
{
    const std::string root = testenv::MakeTempDir("empty");
    const fs::path day = fs::path(root) / "2026-12-18";
    fs::create_directories(day);
    const std::string writing = (fs::path(testenv::MakeTempDir("w")) / "open.avi").string();
    const std::string headerOnly = (day / Rec("08", "00", "00", "1")).string();
    {
        AviWriter w;
        ASSERT_TRUE(w.Open(writing, AviWriter::FourccOf("XVID"), 8, 320, 240));
        ASSERT_TRUE(w.Flush());
        fs::copy_file(writing, headerOnly);  // the file as a kill would leave it
    }
    ASSERT_TRUE(RecordingRepair::NeedsRepair(headerOnly));
    ASSERT_TRUE(RecordingRepair::HoldsNoFrame(headerOnly));
    // Files with frames, and what is not a recording of this program, are never taken for empty.
    const std::string killed = (day / Rec("08", "00", "00", "2")).string();
    MakeKilled(killed, 30 * 1024);
    const std::string junk = (day / Rec("08", "00", "00", "3")).string();
    std::ofstream(junk, std::ios::binary) << std::string("RIFF\xFF\xFF\xFF\xFF" "AVI ", 12) + std::string(4000, 'Z');
    EXPECT_FALSE(RecordingRepair::HoldsNoFrame(killed));
    EXPECT_FALSE(RecordingRepair::HoldsNoFrame(junk));
    // Killed in the middle of writing its first frame: part of a frame is no frame either.
    const std::string partial = (day / Rec("08", "00", "00", "4")).string();
    {
        const std::string oneFrame = (fs::path(testenv::MakeTempDir("w1")) / "one.avi").string();
        AviWriter w;
        ASSERT_TRUE(w.Open(oneFrame, AviWriter::FourccOf("XVID"), 8, 320, 240));
        ASSERT_TRUE(w.Write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(30, 90, 200))));
        ASSERT_TRUE(w.Flush());
        std::ifstream in(oneFrame, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t chunk = bytes.find("00dc", bytes.find("movi"));
        ASSERT_NE(chunk, std::string::npos);
        std::ofstream(partial, std::ios::binary) << bytes.substr(0, chunk + 8 + 10);
    }
    EXPECT_TRUE(RecordingRepair::HoldsNoFrame(partial));

    auto pass = [&] {
        RecordingRepairer repairer;
        RecordingRepair::Summary summary;
        EXPECT_TRUE(repairer.Start(root, nullptr, [&](const RecordingRepair::Summary& s) { summary = s; }));
        repairer.Wait();
        return summary;
    };
    RecordingRepair::Summary first = pass();
    EXPECT_EQ(first.found, 4);
    EXPECT_EQ(first.repaired, 1);
    EXPECT_EQ(first.removed, 2);
    EXPECT_EQ(first.failed, 1);
    EXPECT_EQ(RecordingRepair::SummaryText(first),
              "已修复上次未正常结束的录像：1个文件，1个文件无法修复（已原样保留），2个没有画面的文件已删除");
    EXPECT_FALSE(fs::exists(headerOnly));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(fs::exists(junk));
    fs::remove(junk);
    RecordingRepair::Summary second = pass();
    EXPECT_EQ(second.found, 0);
    EXPECT_EQ(RecordingRepair::SummaryText(second), "");
}

// A recording another process still writes (another Wardex, say) is not unfinished: the repair
// neither rewrites nor deletes it, and takes it on once its writer is gone.
TEST(RecordingRepair, FileOpenForWritingElsewhereIsLeftAlone)
{
    const std::string root = testenv::MakeTempDir("busy");
    const fs::path day = fs::path(root) / "2026-12-18";
    fs::create_directories(day);
    const std::string live = (day / Rec("09", "00", "00", "1")).string();
    MakeKilled(live, 30 * 1024);
    const std::string empty = (day / Rec("09", "00", "00", "2")).string();
    {
        AviWriter w;
        const std::string writing = testenv::MakeTempDir("w") + "/open.avi";
        ASSERT_TRUE(w.Open(writing, AviWriter::FourccOf("XVID"), 8, 320, 240));
        ASSERT_TRUE(w.Flush());
        fs::copy_file(writing, empty);
    }
    const std::string before = Slurp(live), emptyBefore = Slurp(empty);
    const int liveWriter = testenv::HoldOpenInChild(live, O_WRONLY);
    const int emptyWriter = testenv::HoldOpenInChild(empty, O_RDWR);
    ASSERT_GT(liveWriter, 0);
    ASSERT_GT(emptyWriter, 0);
    EXPECT_TRUE(RecordingRepair::FindUnfinished(root).empty());
    for (const std::string& f : {live, empty})
        EXPECT_EQ(RecordingRepair::RepairFile(f).outcome, RecordingRepair::Outcome::InUse) << f;
    EXPECT_EQ(Slurp(live), before);
    EXPECT_EQ(Slurp(empty), emptyBefore);

    testenv::EndChild(liveWriter);
    testenv::EndChild(emptyWriter);
    EXPECT_EQ(RecordingRepair::FindUnfinished(root).size(), 2u);
    EXPECT_EQ(RecordingRepair::RepairFile(live).outcome, RecordingRepair::Outcome::Repaired);
    EXPECT_EQ(RecordingRepair::RepairFile(empty).outcome, RecordingRepair::Outcome::Removed);
}

namespace {

// What a player finds in a Matroska file when it opens it: how many key pictures its index (the
// Cues) names, and the time of the first picture it gets after a seek to atMs (-1 when the seek
// fails).
struct Seekable {
    int indexed = 0;
    int64_t landedMs = -1;
};

Seekable OpenAndSeek(const std::string& file, int64_t atMs)
{
    Seekable s;
    AVFormatContext* c = nullptr;
    if (avformat_open_input(&c, file.c_str(), nullptr, nullptr) < 0)
        return s;
    const int v = av_find_best_stream(c, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0) {
        const int64_t ts = av_rescale_q(atMs, AVRational{1, 1000}, c->streams[v]->time_base);
        AVPacket* pkt = av_packet_alloc();
        if (avformat_seek_file(c, v, INT64_MIN, ts, ts, 0) >= 0) {
            while (av_read_frame(c, pkt) >= 0) {
                const bool video = pkt->stream_index == v;
                if (video)
                    s.landedMs = av_rescale_q(pkt->pts, c->streams[v]->time_base, AVRational{1, 1000});
                av_packet_unref(pkt);
                if (video)
                    break;
            }
        }
        av_packet_free(&pkt);
        // The Cues are read at the first seek.
        s.indexed = avformat_index_get_entries_count(c->streams[v]);
    }
    avformat_close_input(&c);
    return s;
}

std::string FormatTag(const std::string& file, const char* key)
{
    return mkvtest::Run({"ffprobe", "-v", "quiet", "-show_entries", std::string("format_tags=") + key, "-of",
                         "csv=p=0", file});
}

}  // namespace

// A killed camera copy plays as far as it was written, but players cannot seek in it or tell its
// length: the repair copies its packets unchanged into a closed file with Cues and Duration. What
// is finished, not Matroska at all, or without a picture is told apart.
TEST(RecordingRepair, MatroskaRecordingsOfEveryKind)
{
    const std::string root = testenv::MakeTempDir("mkvrep");
    const fs::path day = fs::path(root) / "2026-12-17";
    fs::create_directories(day);
    const std::vector<std::string> tags = {"WARDEX_FIRST_PICTURE_MS=1797500000123", "WARDEX_CAMERA=5",
                                           "creation_time=2026-12-17T09:33:20.123Z"};
    auto path = [&](const char* n) { return (day / Rec("10", "00", "00", n, ".mkv")).string(); };
    const std::string finished = path("1"), killed = path("2"), cut = path("3"), empty = path("4"),
                      text = path("5"), aviInside = path("6"), nothing = path("7");
    ASSERT_TRUE(mkvtest::MakeFinished(finished, 2, tags, true));
    ASSERT_TRUE(mkvtest::MakeKilled(killed, 400 * 1024, tags, "320x240", "600k", true));
    fs::copy_file(killed, cut);
    mkvtest::CutTo(cut, fs::file_size(killed) * 2 / 3 + 5);  // in the middle of a cluster
    fs::copy_file(killed, empty);
    mkvtest::CutTo(empty, mkvtest::FirstCluster(mkvtest::Slurp(killed)) + 6);  // the headers only
    std::ofstream(text, std::ios::binary) << "not a video, whatever its name says";
    MakeComplete(aviInside, 1);
    std::ofstream(nothing, std::ios::binary) << "";

    struct Case {
        std::string path;
        bool needs, noPicture;
    };
    const Case cases[] = {
        {finished, false, false}, {killed, true, false}, {cut, true, false}, {empty, true, true},
        {text, false, false},     {aviInside, false, false}, {nothing, false, false},
    };
    std::map<std::string, std::string> bytes, sums;
    for (const Case& c : cases) {
        EXPECT_EQ(RecordingRepair::NeedsRepair(c.path), c.needs) << c.path;
        EXPECT_EQ(RecordingRepair::HoldsNoFrame(c.path), c.noPicture) << c.path;
        bytes[c.path] = Slurp(c.path);
        sums[c.path] = mkvtest::PacketSums(c.path);
    }
    const mkvtest::Pictures killedPictures = mkvtest::ProbePictures(killed);
    const mkvtest::Pictures cutPictures = mkvtest::ProbePictures(cut);
    EXPECT_GT(killedPictures.count, cutPictures.count);
    EXPECT_LT(mkvtest::ProbeDuration(killed), 0) << "a killed file states no duration";
    const Seekable unfinished = OpenAndSeek(killed, killedPictures.coveredMs / 2);
    printf("[ measure ] before the repair: %d key pictures indexed, a seek to %lld ms lands at %lld ms\n",
           unfinished.indexed, (long long)killedPictures.coveredMs / 2, (long long)unfinished.landedMs);

    EXPECT_EQ(RecordingRepair::FindUnfinished(root), (std::vector<std::string>{killed, cut, empty}));
    RecordingRepairer repairer;
    RecordingRepair::Summary summary;
    ASSERT_TRUE(repairer.Start(root, nullptr, [&](const RecordingRepair::Summary& s) { summary = s; }));
    repairer.Wait();
    EXPECT_EQ(summary.found, 3);
    EXPECT_EQ(summary.repaired, 2);
    EXPECT_EQ(summary.removed, 1);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_FALSE(fs::exists(empty));

    for (const auto& [file, pictures] : {std::pair{killed, killedPictures}, std::pair{cut, cutPictures}}) {
        EXPECT_FALSE(RecordingRepair::NeedsRepair(file)) << file;
        // Every packet of every track as it was, times included; the tags and DateUTC kept.
        EXPECT_EQ(mkvtest::PacketSums(file), sums[file]) << file;
        EXPECT_EQ(FormatTag(file, "WARDEX_FIRST_PICTURE_MS"), "1797500000123\n") << file;
        EXPECT_EQ(FormatTag(file, "WARDEX_CAMERA"), "5\n") << file;
        EXPECT_EQ(FormatTag(file, "creation_time"), "2026-12-17T09:33:20.123000Z\n") << file;
        // Its length is stated, and a seek to the middle lands on the key picture before it.
        // (the audio track may end a little later than the pictures)
        EXPECT_GE(mkvtest::ProbeDuration(file) * 1000, double(pictures.coveredMs) - 1) << file;
        EXPECT_LT(mkvtest::ProbeDuration(file) * 1000, double(pictures.coveredMs) + 500) << file;
        EXPECT_EQ(RecordingLengthMs(file), std::optional<int64_t>(pictures.coveredMs)) << file;
        const int64_t middle = pictures.coveredMs / 2;
        const Seekable s = OpenAndSeek(file, middle);
        EXPECT_GT(s.indexed, 0) << file;
        EXPECT_LE(s.landedMs, middle) << file;
        EXPECT_GT(s.landedMs, middle - 1000) << file << ": a key picture a second";
        // No partial copy stays behind.
        EXPECT_FALSE(fs::exists(day / ("." + fs::path(file).filename().string() + ".repair")));
    }
    for (const std::string& f : {finished, text, aviInside, nothing})
        EXPECT_EQ(Slurp(f), bytes[f]) << f << " was touched";
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(day))
        files += e.is_regular_file();
    EXPECT_EQ(files, 6u);
    EXPECT_EQ(RecordingRepair::FindUnfinished(root), std::vector<std::string>{});
}

// A Matroska file that another process writes (the running program's camera copy) is never
// rewritten nor deleted, also when it has no picture yet.
TEST(RecordingRepair, MatroskaFileOpenForWritingIsLeftAlone)
{
    const std::string root = testenv::MakeTempDir("mkvbusy");
    const fs::path day = fs::path(root) / "2026-12-18";
    fs::create_directories(day);
    const std::string live = (day / Rec("09", "00", "00", "1", ".mkv")).string();
    ASSERT_TRUE(mkvtest::MakeKilled(live, 100 * 1024, {}));
    const std::string fresh = (day / Rec("09", "00", "00", "2", ".mkv")).string();
    fs::copy_file(live, fresh);
    mkvtest::CutTo(fresh, mkvtest::FirstCluster(mkvtest::Slurp(live)) + 6);
    const std::string before = Slurp(live), freshBefore = Slurp(fresh);
    const int liveWriter = testenv::HoldOpenInChild(live, O_WRONLY);
    const int freshWriter = testenv::HoldOpenInChild(fresh, O_RDWR);
    ASSERT_GT(liveWriter, 0);
    ASSERT_GT(freshWriter, 0);
    EXPECT_TRUE(RecordingRepair::FindUnfinished(root).empty());
    for (const std::string& f : {live, fresh})
        EXPECT_EQ(RecordingRepair::RepairFile(f).outcome, RecordingRepair::Outcome::InUse) << f;
    EXPECT_EQ(Slurp(live), before);
    EXPECT_EQ(Slurp(fresh), freshBefore);

    testenv::EndChild(liveWriter);
    testenv::EndChild(freshWriter);
    EXPECT_EQ(RecordingRepair::FindUnfinished(root).size(), 2u);
    EXPECT_EQ(RecordingRepair::RepairFile(live).outcome, RecordingRepair::Outcome::Repaired);
    EXPECT_EQ(RecordingRepair::RepairFile(fresh).outcome, RecordingRepair::Outcome::Removed);
}

// The repair makes a new file, created at the repair: a recording keeps the moment of its first
// picture through it. One that states it keeps its statement; an older one that does not is given
// the moment it stood for before.
TEST(RecordingRepair, RepairedRecordingKeepsTheMomentOfItsFirstPicture)
{
    const std::string root = testenv::MakeTempDir("moment");
    const time_t nameTime = time(nullptr) - 5;
    tm local{};
    localtime_r(&nameTime, &local);
    char dayName[16], hh[4], mm[4], ss[4];
    strftime(dayName, sizeof dayName, "%Y-%m-%d", &local);
    strftime(hh, sizeof hh, "%H", &local);
    strftime(mm, sizeof mm, "%M", &local);
    strftime(ss, sizeof ss, "%S", &local);
    const fs::path day = fs::path(root) / dayName;
    fs::create_directories(day);

    // An AVI of an older writer, without the tag, killed: it stood for its creation time.
    const std::string untagged = (day / Rec(hh, mm, ss, "1")).string();
    MakeKilled(untagged, 30 * 1024);
    ASSERT_FALSE(ReadAviFirstFrameMs(untagged).has_value());
    // One of this writer, killed after some frames: it states the moment of its first frame.
    const std::string tagged = (day / Rec(hh, mm, ss, "2")).string();
    {
        const std::string writing = testenv::MakeTempDir("w") + "/open.avi";
        AviWriter w;
        ASSERT_TRUE(w.Open(writing, AviWriter::FourccOf("XVID"), 8, 320, 240));
        for (int i = 0; i < 12; ++i)
            ASSERT_TRUE(w.Write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(i * 20, 90, 200))));
        ASSERT_TRUE(w.Flush());
        fs::copy_file(writing, tagged);  // as a kill leaves it
    }
    ASSERT_TRUE(ReadAviFirstFrameMs(tagged).has_value());
    // A Matroska copy states it in its tag.
    const std::string copied = (day / Rec(hh, mm, ss, "3", ".mkv")).string();
    const int64_t copiedMs = int64_t(nameTime) * 1000 + 1250;
    ASSERT_TRUE(mkvtest::MakeKilled(copied, 60 * 1024, {"WARDEX_FIRST_PICTURE_MS=" + std::to_string(copiedMs)}));

    std::map<std::string, int64_t> before;
    for (const std::string& f : {untagged, tagged, copied}) {
        ASSERT_TRUE(RecordingRepair::NeedsRepair(f)) << f;
        before[f] = RecordingStartMs(f, nameTime);
    }
    EXPECT_EQ(before[tagged], *ReadAviFirstFrameMs(tagged));
    EXPECT_EQ(before[copied], copiedMs);
    // Long enough for a file created now to tell from one created before.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    for (const std::string& f : {untagged, tagged, copied}) {
        ASSERT_EQ(RecordingRepair::RepairFile(f).outcome, RecordingRepair::Outcome::Repaired) << f;
        EXPECT_EQ(RecordingStartMs(f, nameTime), before[f]) << f;
    }
    EXPECT_EQ(ReadAviFirstFrameMs(untagged), std::optional<int64_t>(before[untagged]));
}
