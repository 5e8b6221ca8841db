#include "media/AviWriter.h"
#include "media/RecordingRepair.h"
#include "support/TestEnv.h"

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

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

extern char** environ;

namespace {

const std::string C = "\xEF\xBC\x9A";  // full-width colon

std::string Rec(const char* hh, const char* mm, const char* ss, const char* n)
{
    return std::string(hh) + C + mm + C + ss + " #" + n + ".avi";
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
