// The Matroska copy of a network camera: real packets from the RTSP test server, written with
// MkvWriter, checked with ffprobe/ffmpeg and GStreamer as a user's players would read them.
#include "media/AviWriter.h"
#include "media/MkvWriter.h"
#include "support/CameraPackets.h"
#include "support/FrameCounter.h"
#include "support/RtspServerProcess.h"
#include "support/TestEnv.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testnet::CameraPackets;

namespace {

// The first-picture moment, in milliseconds, handed to every Open; the codec test expects it back
// unchanged as the WARDEX_FIRST_PICTURE_MS tag and again as the file's creation_time.
constexpr int64_t kFirstPictureMs = 1765987654321;  // 2025-12-17T16:07:34.321Z
// The camera number handed to Open; it must come back as the WARDEX_CAMERA tag, even from a file
// whose writer was killed before it closed.
constexpr int kCamera = 7;

// status stays -1 when popen fails or the shell did not end with an exit; out is the command's
// standard output, err its redirected error output.
struct Output {
    int status = -1;
    std::string out, err;
};

// Runs a shell command line; its standard output and error.
Output Run(const std::string& command)
{
    // Numbering the error files gives each call its own name, even when MakeTempDir hands back the
    // same folder.
    static int serial = 0;
    const std::string errFile = testenv::MakeTempDir("run") + "/err" + std::to_string(++serial);
    Output o;
    // popen pipes only standard output, so the error output goes to a file. The shell parses the
    // whole line, which is why callers wrap file names in single quotes.
    FILE* p = popen((command + " 2>" + errFile).c_str(), "r");
    if (!p)
        return o;
    char buf[4096];
    size_t n;
    // fread returns 0 at the end of the pipe, which ends the loop.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        o.out.append(buf, n);
    // pclose waits for the child and returns its wait status. A command killed by a signal
    // therefore also reports -1.
    const int rc = pclose(p);
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    // The error file is read only after pclose, when the child has finished writing it.
    std::ifstream in(errFile);
    o.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return o;
}

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string Bytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "key=value" lines of ffprobe's default output, the last of each key.
std::map<std::string, std::string> Probe(const std::string& file, const std::string& args)
{
    std::map<std::string, std::string> out;
    // nw=1 drops ffprobe's section wrappers, so every line of output is a plain key=value pair.
    const Output o = Run("ffprobe -v error " + args + " -of default=nw=1 '" + file + "'");
    size_t at = 0;
    while (at < o.out.size()) {
        // The last line may lack a newline; it then ends at the end of the output.
        size_t end = o.out.find('\n', at);
        if (end == std::string::npos)
            end = o.out.size();
        const std::string line = o.out.substr(at, end - at);
        const size_t eq = line.find('=');
        // The line is split at its first '=', so a value may itself hold '='. Lines without one
        // are skipped, and a repeated key keeps its later value.
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
        // On the last line end equals the size, so at passes the size and the loop ends.
        at = end + 1;
    }
    return out;
}

// A stream's value: ffprobe's entries of the stream selected by sel ("v:0", "a:0").
std::map<std::string, std::string> ProbeStream(const std::string& file, const std::string& sel,
                                               const std::string& entries)
{
    // The entries string is pasted into the command line, so callers append options after the
    // list, as in "nb_read_frames -count_frames".
    return Probe(file, "-select_streams " + sel + " -show_entries stream=" + entries);
}

// Gives -1 only for an absent or empty value; atoll turns a non-numeric value such as "N/A" into
// 0.
int64_t Number(const std::map<std::string, std::string>& m, const std::string& key)
{
    auto it = m.find(key);
    return it == m.end() || it->second.empty() ? -1 : std::atoll(it->second.c_str());
}

// ffmpeg decodes every track of the file without a word on its error output.
std::string DecodeErrors(const std::string& file)
{
    // "-f null -" decodes every track and throws the result away. -nostdin keeps ffmpeg from
    // reading the test's own input.
    const Output o = Run("ffmpeg -nostdin -v error -i '" + file + "' -f null -");
    // A failed exit is prefixed to the text, so even a silent failure yields a non-empty string
    // and fails EXPECT_EQ(..., "").
    return o.status == 0 ? o.err : "exit " + std::to_string(o.status) + ": " + o.err;
}

struct GstPlay {
    // Holds the exit status and the first 2000 characters of all output when something went wrong.
    std::string error;  // empty when GStreamer had no complaint
    int64_t pictures = 0;  // the pictures its decoder gave out
    int64_t soundBytes = 0;  // the bytes of sound its decoder gave out
};

// GStreamer demuxes the file and decodes its pictures (320x240, as the tests' cameras send them)
// and its sound into files, as fast as it can.
GstPlay GstDecode(const std::string& file, bool sound)
{
    // Each demuxer pad gets its own queue, so the video and sound branches run in separate
    // threads. The caps filter forces I420 at 320x240, which gives every decoded picture a fixed
    // size in bytes.
    const std::string out = testenv::MakeTempDir("gst");
    std::string line = "gst-launch-1.0 -q filesrc location='" + file +
                       "' ! matroskademux name=d d.video_0 ! queue ! decodebin ! videoconvert ! "
                       "video/x-raw,format=I420,width=320,height=240 ! filesink location='" + out + "/v.yuv'";
    // Without sound, the audio branch is not built at all.
    if (sound)
        line += " d.audio_0 ! queue ! decodebin ! audioconvert ! audio/x-raw,format=S16LE ! filesink location='" +
                out + "/a.raw'";
    const Output o = Run(line);
    GstPlay play;
    const std::string all = o.out + o.err;
    // -q silences progress output, so any ERROR or WARN text in the output counts as a complaint.
    if (o.status != 0 || all.find("ERROR") != std::string::npos || all.find("WARN") != std::string::npos)
        play.error = "exit " + std::to_string(o.status) + ": " + all.substr(0, 2000);
    std::error_code ec;
    // I420 takes 12 bits a pixel, so one picture is 320*240*3/2 = 115200 bytes. A 11,520,000-byte
    // file therefore counts as 100 pictures.
    play.pictures = static_cast<int64_t>(fs::file_size(out + "/v.yuv", ec) / (320 * 240 * 3 / 2));
    if (sound)
        play.soundBytes = static_cast<int64_t>(fs::file_size(out + "/a.raw", ec));
    return play;
}

// The number the server stamped into the picture ffmpeg shows at second t of the file (from
// its first picture on); -1 when it cannot be read.
int NumberAt(const std::string& file, double t)
{
    const std::string png = testenv::MakeTempDir("seek") + "/at.png";
    char at[32];
    // Three decimals give millisecond resolution: 2.2 becomes "2.200".
    std::snprintf(at, sizeof at, "%.3f", t);
    // With -ss before -i, ffmpeg seeks the input and writes out the first picture at that time.
    // The PNG is overwritten on each call.
    const Output o =
        Run("ffmpeg -nostdin -v error -ss " + std::string(at) + " -i '" + file + "' -frames:v 1 -y '" + png + "'");
    if (o.status != 0)
        return -1;
    return testnet::ReadFrameCounter(cv::imread(png));
}

struct HookReset {
    // The destructor clears the hook even when an ASSERT leaves the test early. Without it, a hook
    // capturing the test's local atomics would outlive them.
    ~HookReset() { AviWriter::SetFileFaultHook(nullptr); }
};

// The camera's own codec parameters and time bases are handed on, so packet times need no
// rescaling before Write.
MkvWriter::Track VideoOf(const CameraPackets& cam) { return {cam.video, cam.videoTimeBase}; }
MkvWriter::Track AudioOf(const CameraPackets& cam) { return {cam.audio, cam.audioTimeBase}; }

// Writes the packets [0, count) into a new file at path; the writer stays open.
void WriteAll(MkvWriter& w, const CameraPackets& cam, size_t count = SIZE_MAX)
{
    // The default count takes every packet. The loop stops at the first packet Write refuses.
    for (size_t i = 0; i < cam.packets.size() && i < count; ++i) {
        const auto& p = cam.packets[i];
        if (!w.Write(*p.pkt, p.audio, p.arrival))
            break;
    }
}

void ReadCamera(CameraPackets& cam, const std::vector<std::string>& serverArgs, double seconds)
{
    // Every server sends 320x240, which the caps in GstDecode expect.
    std::vector<std::string> args = {"--size", "320x240"};
    args.insert(args.end(), serverArgs.begin(), serverArgs.end());
    testnet::RtspServerProcess server(args);
    // ASSERT here returns only from this helper; callers check HasFatalFailure themselves.
    ASSERT_GT(server.Port(), 0);
    ASSERT_TRUE(cam.Read(server.Url(), seconds)) << cam.error;
}

}  // namespace

TEST(MkvWriter, CopiesEveryCodecSoThatPlayersDecodeAndSeekIt)
{
    const std::string dir = testenv::MakeTempDir("codecs");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* codecId;     // the Matroska codec id in the file
        const char* codec;       // ffprobe's codec name
        const char* audioId;     // "" without sound
        const char* audioCodec;  // ffprobe's name of it
        bool dropParameterSets;  // the camera's description has no parameter sets
        int fps;
    } cases[] = {
        {"h264 aac", {"--audio", "aac"}, "V_MPEG4/ISO/AVC", "h264", "A_AAC", "aac", false, 25},
        {"h264 bframes pcmu", {"--bframes", "2", "--audio", "pcmu"}, "V_MPEG4/ISO/AVC", "h264", "A_MS/ACM",
         "pcm_mulaw", false, 25},
        {"h265 pcma", {"--codec", "h265", "--audio", "pcma"}, "V_MPEGH/ISO/HEVC", "hevc", "A_MS/ACM", "pcm_alaw",
         false, 25},
        {"mjpeg aac", {"--codec", "mjpeg", "--audio", "aac"}, "V_MJPEG", "mjpeg", "A_AAC", "aac", false, 25},
        {"h264 in band only", {}, "V_MPEG4/ISO/AVC", "h264", "", "", true, 25},
        {"h265 in band only", {"--codec", "h265"}, "V_MPEGH/ISO/HEVC", "hevc", "", "", true, 25},
        {"h264 60 fps", {"--fps", "60"}, "V_MPEG4/ISO/AVC", "h264", "", "", false, 60},
    };
    // SCOPED_TRACE labels each failure with the case's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraPackets cam;
        std::vector<std::string> args = c.args;
        ReadCamera(cam, args, 3);
        if (HasFatalFailure())
            return;
        // This simulates a camera description without parameter sets. The writer must then find
        // them in the stream's key pictures, because extradata_size is still expected to be above
        // 0 for both H.264 and H.265.
        if (c.dropParameterSets) {
            av_freep(&cam.video->extradata);
            cam.video->extradata_size = 0;
        }
        ASSERT_EQ(cam.audio != nullptr, *c.audioId != 0);
        const std::string file = dir + "/" + c.name + ".mkv";
        MkvWriter w;
        ASSERT_TRUE(w.Open(file, VideoOf(cam), AudioOf(cam), kFirstPictureMs, kCamera)) << w.ErrorText();
        WriteAll(w, cam);
        // Every picture the camera sent is accepted, so the stream must begin at a key picture.
        EXPECT_EQ(w.Pictures(), cam.Pictures());
        EXPECT_EQ(w.HasAudio(), cam.audio != nullptr);
        // These counts are read while the writer is open and later compared with what ffprobe and
        // GStreamer count.
        const int64_t pictures = w.Pictures(), sounds = w.AudioPackets(), durationMs = w.DurationMs();
        EXPECT_TRUE(w.Close()) << w.ErrorText();
        EXPECT_FALSE(w.IsOpen());

        // The codec ids players look for, and the parameter sets in CodecPrivate.
        const std::string bytes = Bytes(file);
        // Matroska stores CodecID as plain ASCII, so a raw byte search finds it.
        EXPECT_NE(bytes.find(c.codecId), std::string::npos);
        if (*c.audioId) {
            EXPECT_NE(bytes.find(c.audioId), std::string::npos);
        }
        // -count_frames makes ffprobe decode the track, so nb_read_frames counts decodable
        // pictures.
        const auto v = ProbeStream(file, "v:0", "codec_name,extradata_size,nb_read_frames -count_frames");
        EXPECT_EQ(v.at("codec_name"), c.codec);
        // MJPEG carries no codec private data.
        if (std::string(c.codec) != "mjpeg") {
            EXPECT_GT(Number(v, "extradata_size"), 0);
        }
        EXPECT_EQ(Number(v, "nb_read_frames"), pictures);  // every picture decodes
        if (*c.audioId) {
            const auto a = ProbeStream(file, "a:0", "codec_name,nb_read_packets -count_packets");
            EXPECT_EQ(a.at("codec_name"), c.audioCodec);
            EXPECT_GT(sounds, 0);
            EXPECT_EQ(Number(a, "nb_read_packets"), sounds);
        }
        EXPECT_EQ(DecodeErrors(file), "");
        const GstPlay gst = GstDecode(file, cam.audio);
        EXPECT_EQ(gst.error, "");
        EXPECT_EQ(gst.pictures, pictures);
        if (*c.audioId) {
            EXPECT_GT(gst.soundBytes, 0);
        }

        // The tags and the file's date.
        const auto f = Probe(file, "-show_entries format=duration:format_tags");
        // ffprobe prefixes tags with "TAG:". Checking count first turns a missing tag into a
        // mismatch instead of an exception from at().
        EXPECT_EQ(f.count("TAG:WARDEX_FIRST_PICTURE_MS") ? f.at("TAG:WARDEX_FIRST_PICTURE_MS") : "",
                  std::to_string(kFirstPictureMs));
        EXPECT_EQ(f.count("TAG:WARDEX_CAMERA") ? f.at("TAG:WARDEX_CAMERA") : "", std::to_string(kCamera));
        EXPECT_EQ(f.count("TAG:creation_time") ? f.at("TAG:creation_time") : "", "2025-12-17T16:07:34.321000Z");

        // The camera's own times: as long as its pictures last.
        const double duration = std::atof(f.at("duration").c_str());
        // For example, 75 pictures at 25 fps cover 3.0 s. At 60 fps the tolerance is 0.5%, so 180
        // pictures must last 3.0 ± 0.015 s.
        const double covered = static_cast<double>(pictures) / c.fps;
        EXPECT_NEAR(duration, covered, c.fps == 60 ? covered * 0.005 : 0.2);
        // The tolerance is 0.5% plus one frame period. For 75 pictures at 25 fps, that is 3.0 ±
        // 0.055 s.
        EXPECT_NEAR(durationMs / 1000.0, covered, covered * 0.005 + 1.0 / c.fps);

        // Seeking: the picture at a second of the file is the one the camera sent then.
        const int first = NumberAt(file, 0);
        ASSERT_GE(first, 0);
        for (double t : {1.0, 2.2}) {
            SCOPED_TRACE(t);
            const int at = NumberAt(file, t);
            // At 25 fps, t = 1.0 must show first + 25, off by at most one picture.
            EXPECT_NEAR(at - first, t * c.fps, 1.01);
        }
    }
}

TEST(MkvWriter, NeverTouchesAFileThatIsThere)
{
    CameraPackets cam;
    ReadCamera(cam, {}, 0.5);
    if (HasFatalFailure())
        return;
    const std::string file = testenv::MakeTempDir("excl") + "/there.mkv";
    { std::ofstream(file) << "someone else's"; }
    MkvWriter w;
    EXPECT_FALSE(w.Open(file, VideoOf(cam), AudioOf(cam), kFirstPictureMs, kCamera));
    EXPECT_TRUE(w.FileFailed());
    EXPECT_EQ(w.ErrorNumber(), EEXIST);
    EXPECT_EQ(w.ErrorText(), std::strerror(EEXIST));
    EXPECT_FALSE(w.IsOpen());
    // Close on a writer that never opened reports success.
    EXPECT_TRUE(w.Close());
    EXPECT_EQ(Bytes(file), "someone else's");
    // A folder that is not there: nothing made.
    EXPECT_FALSE(w.Open(file + ".d/x.mkv", VideoOf(cam), AudioOf(cam), kFirstPictureMs, kCamera));
    EXPECT_EQ(w.ErrorNumber(), ENOENT);
}

TEST(MkvWriter, StartsAtAKeyPictureAndRemovesAFileWithoutOne)
{
    CameraPackets cam;
    ReadCamera(cam, {"--audio", "aac"}, 1.5);
    if (HasFatalFailure())
        return;
    const std::string dir = testenv::MakeTempDir("key");
    // This finds the first video packet that is not a key picture. For [key, audio, audio, delta],
    // it finds index 3.
    size_t firstDelta = 0;
    while (firstDelta < cam.packets.size() &&
           (cam.packets[firstDelta].audio || (cam.packets[firstDelta].pkt->flags & AV_PKT_FLAG_KEY)))
        ++firstDelta;
    ASSERT_LT(firstDelta, cam.packets.size());
    MkvWriter w;
    ASSERT_TRUE(w.Open(dir + "/a.mkv", VideoOf(cam), AudioOf(cam), kFirstPictureMs, kCamera));
    const auto& delta = cam.packets[firstDelta];
    // A stream may not begin with a delta picture. The refusal is not a file failure, and a Close
    // with no picture leaves no file.
    EXPECT_FALSE(w.Write(*delta.pkt, false, delta.arrival));
    EXPECT_EQ(w.Pictures(), 0);
    EXPECT_FALSE(w.FileFailed());
    EXPECT_TRUE(w.Close());
    EXPECT_FALSE(fs::exists(dir + "/a.mkv"));
}

TEST(MkvWriter, FileFaultLeavesAFileThatPlaysUpToIt)
{
    HookReset reset;
    CameraPackets cam;
    ReadCamera(cam, {"--audio", "aac"}, 3);
    if (HasFatalFailure())
        return;
    const std::string dir = testenv::MakeTempDir("fault");
    std::atomic<int> reserveErr{0}, writeErr{0};
    // Any errno the hook returns is injected into MkvWriter's file operations; 0 lets them
    // through. Reserve operations and all others are steered separately.
    AviWriter::SetFileFaultHook([&](const std::string&, AviWriter::FileOp op) {
        return op == AviWriter::FileOp::Reserve ? reserveErr.load() : writeErr.load();
    });
    struct Case {
        const char* name;
        std::atomic<int>* err;
        int value;
        bool healsBeforeClose;
    } cases[] = {
        {"no room", &reserveErr, ENOSPC, false},
        {"write fails, then works again", &writeErr, ENOSPC, true},
        {"input-output error that lasts", &writeErr, EIO, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/" + c.name + ".mkv";
        MkvWriter w;
        ASSERT_TRUE(w.Open(file, VideoOf(cam), AudioOf(cam), kFirstPictureMs, kCamera));
        // The first half is written without faults, so the file has pictures before the fault
        // strikes.
        const size_t half = cam.packets.size() / 2;
        WriteAll(w, cam, half);
        ASSERT_FALSE(w.FileFailed());
        *c.err = c.value;
        size_t i = half;
        // This stops at the first refused packet, leaving i at it.
        while (i < cam.packets.size() && w.Write(*cam.packets[i].pkt, cam.packets[i].audio, cam.packets[i].arrival))
            ++i;
        ASSERT_LT(i, cam.packets.size()) << "the fault was never met";
        EXPECT_TRUE(w.FileFailed());
        EXPECT_EQ(w.ErrorNumber(), c.value);
        EXPECT_EQ(w.ErrorText(), std::strerror(c.value));
        *c.err = 0;
        EXPECT_FALSE(w.Write(*cam.packets[i].pkt, cam.packets[i].audio, cam.packets[i].arrival));
        EXPECT_FALSE(w.Flush());
        const int64_t pictures = w.Pictures();
        EXPECT_GT(pictures, 0);
        // For a lasting fault, it is set again so that Close meets it too.
        if (!c.healsBeforeClose)
            *c.err = c.value;
        const bool whole = w.Close();
        *c.err = 0;
        // A failed reservation, or a write fault that healed before Close, must still close into a
        // whole file holding exactly the pictures counted before the fault.
        if (c.err == &reserveErr || c.healsBeforeClose) {
            EXPECT_TRUE(whole);
            EXPECT_EQ(DecodeErrors(file), "");
            EXPECT_EQ(Number(ProbeStream(file, "v:0", "nb_read_frames -count_frames"), "nb_read_frames"), pictures);
            const GstPlay gst = GstDecode(file, true);
            EXPECT_EQ(gst.error, "");
            EXPECT_EQ(gst.pictures, pictures);
        } else {
            EXPECT_FALSE(whole);  // bytes that never reached the disk
        }
    }
}

TEST(MkvWriter, FileOfAKilledWriterPlaysUpToItsLastKeyPicture)
{
    CameraPackets cam;
    ReadCamera(cam, {"--audio", "aac"}, 4);
    if (HasFatalFailure())
        return;
    const std::string file = testenv::MakeTempDir("kill") + "/killed.mkv";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // The child works on its own copy of the packets. _exit skips the exit handlers it inherited
    // from the test process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes as the camera sent, and says after each picture how much of it went in.
        close(report[0]);
        MkvWriter w;
        if (!w.Open(file, VideoOf(cam), AudioOf(cam), kFirstPictureMs, kCamera))
            _exit(1);
        const auto start = std::chrono::steady_clock::now();
        for (const auto& p : cam.packets) {
            // Sleeping to each packet's arrival offset replays the camera's pace, so the kill
            // lands mid-stream.
            std::this_thread::sleep_until(start + (p.arrival - cam.packets.front().arrival));
            if (!w.Write(*p.pkt, p.audio, p.arrival))
                _exit(2);
            const int64_t done[2] = {w.Pictures(), w.DurationMs()};
            // After each picture the child sends {pictures, DurationMs}; after sound packets it
            // sends nothing.
            if (!p.audio && write(report[1], done, sizeof done) != sizeof done)
                _exit(3);
        }
        // pause waits for a signal that never lets the writer close.
        pause();  // killed before it ever closes
        _exit(0);
    }
    close(report[1]);
    int64_t done[2] = {0, 0};
    int64_t got[2];
    // Killed somewhere in the third second, between two key pictures.
    while (done[1] < 2600 && read(report[0], got, sizeof got) == sizeof got)
        std::memcpy(done, got, sizeof done);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(report[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_GE(done[1], 2600);

    // No repair: the file as the kill left it.
    const std::string errors = DecodeErrors(file);
    // Up to two lines of decode errors are allowed for the torn end.
    EXPECT_LE(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
    const int64_t frames = Number(ProbeStream(file, "v:0", "nb_read_frames -count_frames"), "nb_read_frames");
    // At most 25 pictures, one second at 25 fps, may be lost. For 70 written, 45 to 70 must
    // decode.
    EXPECT_GE(frames, done[0] - 25) << "written " << done[0];
    EXPECT_LE(frames, done[0]);
    const GstPlay gst = GstDecode(file, true);
    EXPECT_EQ(gst.error, "");
    EXPECT_EQ(gst.pictures, frames);
    const auto f = Probe(file, "-show_entries format_tags");
    EXPECT_EQ(f.count("TAG:WARDEX_CAMERA") ? f.at("TAG:WARDEX_CAMERA") : "", std::to_string(kCamera));
}

TEST(MkvWriter, StalledCameraLeavesAGapOfItsLength)
{
    CameraPackets cam;
    // The server stalls 1.5 s in for 2 s; 4.5 s of reading covers the stall and some pictures
    // after it.
    ReadCamera(cam, {"--stall-at", "1.5", "--stall-for", "2"}, 4.5);
    if (HasFatalFailure())
        return;
    const std::string file = testenv::MakeTempDir("stall") + "/stall.mkv";
    MkvWriter w;
    ASSERT_TRUE(w.Open(file, VideoOf(cam), AudioOf(cam), kFirstPictureMs, kCamera));
    WriteAll(w, cam);
    const int64_t pictures = w.Pictures();
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(DecodeErrors(file), "");
    // Two seconds without pictures: the file lasts as long as the camera's clock says.
    const double duration = std::atof(Probe(file, "-show_entries format=duration").at("duration").c_str());
    // For 62 pictures, 2.48 s of pictures plus the gap must give between 4.28 and 4.68 s.
    EXPECT_GT(duration, pictures / 25.0 + 1.8);
    EXPECT_LT(duration, pictures / 25.0 + 2.2);
    // The pictures after the gap are where their numbers say.
    const int first = NumberAt(file, 0);
    // This is half a second before the end, rounded down to a picture: a duration of 4.5 gives
    // 4.0. The stamped number must have advanced one per 1/25 s of file time, gap included.
    const double late = std::floor((duration - 0.5) * 25) / 25;
    EXPECT_NEAR(NumberAt(file, late) - first, late * 25, 1.01);
}

TEST(MkvWriter, JumpsOfTheCamerasClockLeaveNoHoleInTheFile)
{
    CameraPackets cam;
    ReadCamera(cam, {"--audio", "aac"}, 3);
    if (HasFatalFailure())
        return;
    const std::string dir = testenv::MakeTempDir("jump");
    struct Case {
        const char* name;
        double seconds;  // how far the camera's clock jumps in the middle of the stream
    } cases[] = {{"forward an hour", 3600}, {"back a minute", -60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/" + c.name + ".mkv";
        MkvWriter w;
        ASSERT_TRUE(w.Open(file, VideoOf(cam), AudioOf(cam), kFirstPictureMs, kCamera));
        const size_t half = cam.packets.size() / 2;
        for (size_t i = 0; i < cam.packets.size(); ++i) {
            const auto& p = cam.packets[i];
            // The clone leaves the camera's packets untouched for the next case, and it is freed
            // after each Write.
            AVPacket* moved = av_packet_clone(p.pkt);
            if (i >= half) {
                const AVRational tb = p.audio ? cam.audioTimeBase : cam.videoTimeBase;
                // The jump is converted from microseconds into the track's time base. In a 1/90000
                // base, 3600 s becomes 324,000,000 ticks.
                const int64_t by = av_rescale_q(static_cast<int64_t>(c.seconds * 1e6), {1, 1000000}, tb);
                // Packets without a time keep AV_NOPTS_VALUE.
                if (moved->pts != AV_NOPTS_VALUE)
                    moved->pts += by;
                if (moved->dts != AV_NOPTS_VALUE)
                    moved->dts += by;
            }
            EXPECT_TRUE(w.Write(*moved, p.audio, p.arrival));
            av_packet_free(&moved);
        }
        const int64_t pictures = w.Pictures(), sounds = w.AudioPackets();
        ASSERT_TRUE(w.Close());
        EXPECT_EQ(DecodeErrors(file), "");
        const double duration = std::atof(Probe(file, "-show_entries format=duration").at("duration").c_str());
        // The duration must follow the picture count, not the jump: no hour-long hole and no
        // negative stretch.
        EXPECT_NEAR(duration, pictures / 25.0, 0.2);
        EXPECT_EQ(Number(ProbeStream(file, "a:0", "nb_read_packets -count_packets"), "nb_read_packets"), sounds);
        const int first = NumberAt(file, 0);
        // At 25 fps, 2.4 s past the start, beyond the jump in the middle, the number must have
        // advanced by 60.
        EXPECT_NEAR(NumberAt(file, 2.4) - first, 60, 1.01);
    }
}
