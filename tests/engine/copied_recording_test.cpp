// Network cameras copied as they stream, against RTSP test servers on loopback whose pictures carry
// their numbers: the recording stays whole whatever the analysis manages, and each kind of camera
// (60 fps, H.265, MJPEG, sound, key pictures far apart) gives a Matroska file that plays at its
// own speed in FFmpeg and GStreamer.
#include "EngineTestHost.h"
#include "devices/CameraDS.h"
#include "engine/ChannelSource.h"
#include "settings/NetCameraList.h"
#include "support/FrameCounter.h"
#include "support/MjpegServer.h"
#include "support/RtspServerProcess.h"

#include <QProcess>
#include <QStringList>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using testnet::MjpegServer;
using testnet::RtspServerProcess;

namespace {

std::string Prepare(const std::vector<NetCamera>& cameras, bool detection)
{
    testenv::FreshHome();
    theSettings.Load();
    const std::string folder = testenv::MakeTempDir("copied") + "/";
    theSettings.SetSavePath(folder);
    theSettings.savepath = folder;
    theSettings.fps = 10;
    theSettings.ssdevdlg = 0;
    theSettings.rinterval = 0;
    theSettings.SetInt("detect", "motion", detection ? 1 : 0);
    EXPECT_TRUE(NetCameraList::Save(theSettings, cameras));
    return folder;
}

DeviceList LastDevices(int n)
{
    const int first = CCameraDS().CountDevices() - n;
    DeviceList list;
    for (int i = first; i < first + n; ++i)
        list.push_back(DeviceEntry{i, 320, 240, "camera " + std::to_string(i)});
    return list;
}

std::vector<std::string> CopiesOf(const std::string& folder, int number)
{
    std::set<std::string> out;
    const std::string tail = " #" + std::to_string(number) + ".mkv";
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string().ends_with(tail))
            out.insert(e.path().string());
    return {out.begin(), out.end()};
}

QString Run(const QString& program, const QStringList& args, int* exitCode = nullptr, QString* errors = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(180000))
        p.kill();
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (errors)
        *errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// What ffprobe sees of a file's stream ("v:0", "a:0"): "codec_name,..." as asked.
std::string ProbeStream(const std::string& path, const char* stream, const char* entries)
{
    return Run("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", QString("stream=") + entries, "-of",
                           "csv=p=0", QString::fromStdString(path)})
        .toStdString();
}

struct Decoded {
    int pictures = -1;    // decoded by ffmpeg, -1 when it failed or complained
    std::string errors;   // what it complained of
    double seconds = 0;   // from the first picture's time to the end of the last
};

// Decodes every picture (and the sound) of a file with ffmpeg, which must not complain.
Decoded DecodeAll(const std::string& path)
{
    Decoded out;
    int code = 0;
    QString errors;
    const QString text = Run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "frame=best_effort_timestamp_time,pkt_duration_time", "-of", "csv=p=0",
                                         QString::fromStdString(path)},
                             &code, &errors);
    out.errors = errors.toStdString();
    if (code != 0 || !errors.isEmpty())
        return out;
    double first = -1, end = 0;
    int n = 0;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(',');
        const double t = f.value(0).toDouble();
        const double d = f.value(1).toDouble();
        if (first < 0 || t < first)
            first = t;
        end = std::max(end, t + d);
        ++n;
    }
    out.pictures = n;
    out.seconds = first < 0 ? 0 : end - first;
    return out;
}

// From the first sound packet's time to the last one's end.
double SoundSeconds(const std::string& path)
{
    const QString text = Run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                         "packet=pts_time,duration_time", "-of", "csv=p=0", QString::fromStdString(path)});
    double first = -1, end = 0;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(',');
        const double t = f.value(0).toDouble();
        first = first < 0 ? t : std::min(first, t);
        end = std::max(end, t + f.value(1).toDouble());
    }
    return first < 0 ? 0 : end - first;
}

// GStreamer's own demuxer and decoders play the file through to its end without an error.
bool GStreamerPlays(const std::string& path, QString& errors)
{
    int code = 0;
    Run("gst-launch-1.0", {"-q", "filesrc", "location=" + QString::fromStdString(path), "!", "decodebin", "!",
                           "fakesink", "sync=false"},
        &code, &errors);
    return code == 0;
}

// The numbers of the first and last pictures of a file.
std::pair<int, int> FirstAndLast(const std::string& path)
{
    cv::VideoCapture cap(path, cv::CAP_FFMPEG);
    cv::Mat f;
    int first = -1, last = -1;
    while (cap.read(f)) {
        const int n = testnet::ReadFrameCounter(f);
        if (first < 0)
            first = n;
        if (n >= 0)
            last = n;
    }
    return {first, last};
}

}  // namespace

TEST(CopiedRecording, TheFileStaysWholeWhileTheAnalysisCannotKeepUpAndTheCameraStalls)
{
    testenv::DemoCameras none(nullptr);
    // 25 pictures a second; the camera sends nothing from 5 s to 8 s, then goes on in its own time.
    RtspServerProcess rtsp({"--size", "640x360", "--fps", "25", "--stall-at", "5", "--stall-for", "3"});
    ASSERT_GT(rtsp.Port(), 0);
    const std::string folder = Prepare({{"busy", rtsp.Url(), "", true}}, true);
    // A machine far too slow for the analysis: each picture takes 150 ms to decode.
    ChannelSource::SetDecodeHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
    EngineTestHost host;
    host.StartMonitoring(LastDevices(1));
    ASSERT_TRUE(host.WaitRecording());
    const auto started = std::chrono::steady_clock::now();
    testenv::Pump(13000);
    const double run = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const int number = g_channels[0]->number;
    ChannelSource& feed = *g_channels[0]->feed;
    const int reduced = feed.DecodingReduced();
    const int64_t overflows = feed.DecodeOverflows();
    const int reopens = feed.Reopens();
    const QString status = host.status->GetText(1);
    ASSERT_TRUE(host.StopAndWait());
    ChannelSource::SetDecodeHook({});

    // The analysis gave way and said so; the camera was never opened again.
    EXPECT_GT(overflows, 0);
    EXPECT_GT(reduced, 0);
    EXPECT_EQ(reopens, 0);
    EXPECT_TRUE(host.status->GetText(1).contains(QString::fromUtf8("录像不受影响")) ||
                status.contains(QString::fromUtf8("录像不受影响")))
        << status.toStdString();
    // One file, every picture in it from the first to the last, and its time is the camera's: the
    // stall is a pause in the file, not a jump in the numbers.
    const std::vector<std::string> files = CopiesOf(folder, number);
    ASSERT_EQ(files.size(), 1u);
    const Decoded d = DecodeAll(files[0]);
    ASSERT_GT(d.pictures, 0) << d.errors;
    const auto [first, last] = FirstAndLast(files[0]);
    ASSERT_GE(first, 0);
    EXPECT_EQ(d.pictures, last - first + 1 - 3 * 25);  // the camera sent no picture in the 3 s stall
    EXPECT_GE(d.seconds, run * 0.995) << d.seconds << " s of " << run << " s";
}

TEST(CopiedRecording, EachKindOfCameraPlaysAtItsOwnSpeedWithItsCodecAndSound)
{
    testenv::DemoCameras none(nullptr);
    struct Kind {
        const char* name;
        std::vector<std::string> server;
        std::string video;  // codec as ffprobe names it
        std::string audio;  // empty: no sound track
        int fps;
        int cutAtEnd = 0;   // pictures the end of the stream may cut off (B-pictures sent after the next)
    };
    const std::vector<Kind> kinds = {
        {"60 fps", {"--size", "320x240", "--fps", "60"}, "h264", "", 60},
        {"H.265", {"--size", "320x240", "--fps", "25", "--codec", "h265"}, "hevc", "", 25},
        {"B-pictures", {"--size", "320x240", "--fps", "25", "--bframes", "2"}, "h264", "", 25, 2},
        {"MJPEG", {"--size", "320x240", "--fps", "10", "--codec", "mjpeg"}, "mjpeg", "", 10},
        {"AAC sound", {"--size", "320x240", "--fps", "25", "--audio", "aac"}, "h264", "aac", 25},
        {"G.711 sound", {"--size", "320x240", "--fps", "25", "--audio", "pcmu"}, "h264", "pcm_mulaw", 25},
    };
    std::vector<std::unique_ptr<RtspServerProcess>> servers;
    std::vector<NetCamera> cameras;
    for (const Kind& k : kinds) {
        servers.push_back(std::make_unique<RtspServerProcess>(k.server));
        ASSERT_GT(servers.back()->Port(), 0) << k.name;
        cameras.push_back({k.name, servers.back()->Url(), "", true});
    }
    const std::string folder = Prepare(cameras, false);
    EngineTestHost host;
    host.StartMonitoring(LastDevices(static_cast<int>(kinds.size())));
    ASSERT_TRUE(host.WaitRecording(60000));
    testenv::Pump(8000);
    std::vector<int> numbers;
    for (CameraChannel* ch : g_channels)
        numbers.push_back(ch->number);
    ASSERT_TRUE(host.StopAndWait());

    for (size_t i = 0; i < kinds.size(); ++i) {
        const Kind& k = kinds[i];
        SCOPED_TRACE(k.name);
        const std::vector<std::string> files = CopiesOf(folder, numbers[i]);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(ProbeStream(files[0], "v:0", "codec_name"), k.video);
        EXPECT_EQ(ProbeStream(files[0], "a:0", "codec_name"), k.audio);
        const Decoded d = DecodeAll(files[0]);
        ASSERT_GT(d.pictures, k.fps * 4) << d.errors;
        // Every picture from the first to the last is there, and the file lasts as long as they
        // took: the camera's own rate, whatever it is.
        const auto [first, last] = FirstAndLast(files[0]);
        EXPECT_LE(last - first + 1 - d.pictures, k.cutAtEnd);
        EXPECT_GE(last - first + 1 - d.pictures, 0);
        // With sound, the camera's clocks are matched once, when its first sender report comes:
        // the pictures' times may step once by a fraction of a second.
        const double taken = static_cast<double>(last - first + 1) / k.fps;
        EXPECT_NEAR(d.seconds, taken, taken * 0.005 + 1.0 / k.fps + (k.audio.empty() ? 0 : 0.5));
        if (!k.audio.empty())  // the sound lasts as long as the pictures
            EXPECT_NEAR(SoundSeconds(files[0]), d.seconds, 1.0);
        QString errors;
        EXPECT_TRUE(GStreamerPlays(files[0], errors)) << errors.toStdString();
    }
}

TEST(CopiedRecording, ACameraWithKeyPicturesTenSecondsApartRecordsFromItsFirstKeyPicture)
{
    testenv::DemoCameras none(nullptr);
    // Joined half way: the first key picture the camera sends is its picture 250, 10 s in.
    RtspServerProcess rtsp({"--size", "320x240", "--fps", "25", "--gop", "250"});
    ASSERT_GT(rtsp.Port(), 0);
    const std::string folder = Prepare({{"sparse keys", rtsp.Url(), "", true}}, false);
    EngineTestHost host;
    host.StartMonitoring(LastDevices(1));
    ASSERT_TRUE(host.WaitRecording(60000));
    testenv::Pump(2000);
    const int number = g_channels[0]->number;
    const int reopens = g_channels[0]->feed->Reopens();
    ASSERT_TRUE(host.StopAndWait());
    // Opened once, and the file begins at that first key picture.
    EXPECT_EQ(reopens, 0);
    const std::vector<std::string> files = CopiesOf(folder, number);
    ASSERT_EQ(files.size(), 1u);
    const auto [first, last] = FirstAndLast(files[0]);
    EXPECT_NEAR(first, 250, 10);  // give or take the pictures the encoder took to start
    EXPECT_EQ(DecodeAll(files[0]).pictures, last - first + 1);
}
