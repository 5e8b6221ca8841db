// Network cameras recorded without the time label: their stream is copied into the file as it
// came. Against the RTSP test server on loopback, whose pictures carry their numbers.
#include "EngineTestHost.h"
#include "devices/CameraDS.h"
#include "engine/ChannelSource.h"
#include "engine/PacketRecorderSink.h"
#include "engine/ParameterSets.h"
#include "settings/NetCameraList.h"
#include "support/FrameCounter.h"
#include "support/RtspServerProcess.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using testnet::RtspServerProcess;

namespace {

// A clean profile without the time label, recording into a new folder; returns the folder.
std::string Prepare(const std::vector<NetCamera>& cameras)
{
    testenv::FreshHome();
    theSettings.Load();
    const std::string folder = testenv::MakeTempDir("copyrec") + "/";
    theSettings.SetSavePath(folder);
    theSettings.savepath = folder;
    theSettings.fps = 10;
    theSettings.ssdevdlg = 0;
    theSettings.rinterval = 0;
    theSettings.tmlabel = 0;
    theSettings.SetInt("main", "tmlabel", 0);
    EXPECT_TRUE(NetCameraList::Save(theSettings, cameras));
    return folder;
}

std::vector<std::string> CopiesIn(const std::string& folder)
{
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().extension() == ".mkv")
            out.insert(e.path().string());
    return {out.begin(), out.end()};
}

struct Packets {
    std::string codec;
    std::vector<size_t> hashes;  // of the pictures' packets with data, in order
    int parameterSetsAlone = 0;  // packets of parameter sets without a picture
    double seconds = 0;          // the file's playing time
};

// The NAL units of an H.264 or H.265 packet, whether it holds them after start codes (as a camera
// sends them) or after 4-byte lengths (as Matroska keeps them), joined without either: the same
// picture gives the same bytes both ways. Other codecs' packets are returned as they are.
std::string Units(const uint8_t* data, size_t size, bool nal)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    if (!nal)
        return raw;
    std::string out;
    if (size > 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1))) {
        size_t i = 0;
        while (i + 3 <= size) {
            size_t start = raw.find(std::string("\0\0\1", 3), i);
            if (start == std::string::npos)
                break;
            start += 3;
            size_t next = raw.find(std::string("\0\0\1", 3), start);
            size_t end = next == std::string::npos ? size : next;
            if (next != std::string::npos && end > start && raw[end - 1] == '\0')
                --end;  // a four-byte start code
            out += "|" + raw.substr(start, end - start);
            i = next == std::string::npos ? size : next;
        }
        return out;
    }
    for (size_t i = 0; i + 4 <= size;) {
        const size_t len = (size_t(data[i]) << 24) | (size_t(data[i + 1]) << 16) | (size_t(data[i + 2]) << 8) | data[i + 3];
        if (i + 4 + len > size)
            break;
        out += "|" + raw.substr(i + 4, len);
        i += 4 + len;
    }
    return out;
}

// The picture packets of a file or stream as libavformat reads them, up to `most`. A packet of
// parameter sets alone is counted and joined to the picture after it, as the recorder does.
Packets ReadPackets(const std::string& url, size_t most = 100000, const std::function<bool()>& more = {})
{
    Packets out;
    AVFormatContext* fmt = nullptr;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "rtsp_transport", "tcp", 0);
    if (avformat_open_input(&fmt, url.c_str(), nullptr, &opts) < 0) {
        av_dict_free(&opts);
        return out;
    }
    av_dict_free(&opts);
    const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        avformat_close_input(&fmt);
        return out;
    }
    const AVStream* st = fmt->streams[video];
    out.codec = avcodec_get_name(st->codecpar->codec_id);
    AVPacket* pkt = av_packet_alloc();
    int64_t first = AV_NOPTS_VALUE, last = 0;
    std::string held;
    while (out.hashes.size() < most && (!more || more()) && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == video && pkt->size > 0) {
            const bool nal = st->codecpar->codec_id == AV_CODEC_ID_H264 || st->codecpar->codec_id == AV_CODEC_ID_HEVC;
            const std::string data = Units(pkt->data, static_cast<size_t>(pkt->size), nal);
            if (OnlyParameterSets(pkt->data, static_cast<size_t>(pkt->size), st->codecpar->codec_id)) {
                ++out.parameterSetsAlone;
                held.append(data);
            } else {
                out.hashes.push_back(std::hash<std::string>()(held + data));
                held.clear();
            }
            const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (first == AV_NOPTS_VALUE || t < first)
                first = t;
            last = std::max<int64_t>(last, t + std::max<int64_t>(1, pkt->duration));
        }
        av_packet_unref(pkt);
    }
    out.seconds = first == AV_NOPTS_VALUE ? 0 : static_cast<double>(last - first) * av_q2d(st->time_base);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

// ffprobe decodes the whole file without a complaint; returns the pictures it decoded, -1 when it
// complained (problem says what). The header of a copied file counts its slots, empty ones too.
int ProbeDecodes(const std::string& path, std::string& problem)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_read_frames", "-of", "default=nw=1:nk=1", QString::fromStdString(path)});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        problem = "ffprobe failed";
        return -1;
    }
    problem = QString::fromUtf8(p.readAllStandardError()).trimmed().toStdString();
    return problem.empty() ? QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt() : -1;
}

// The number in the first and the last picture of a file.
std::pair<int, int> FirstAndLastNumber(const std::string& path)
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

// "HH：MM：SS" of a recording's name, as seconds of the day.
int NameSeconds(const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    int h = 0, m = 0, s = 0;
    const std::string colon = "：";
    h = std::stoi(name.substr(0, 2));
    m = std::stoi(name.substr(2 + colon.size(), 2));
    s = std::stoi(name.substr(4 + 2 * colon.size(), 2));
    return h * 3600 + m * 60 + s;
}

}  // namespace

TEST(PacketRecording, TheFileHoldsTheCamerasOwnPacketsInItsOwnTime)
{
    testenv::DemoCameras none(nullptr);
    RtspServerProcess rtsp({"--size", "640x360", "--fps", "10"});
    ASSERT_GT(rtsp.Port(), 0);
    const std::string folder = Prepare({{"Copied", rtsp.Url()}});
    // The stream as a second client sees it, meanwhile (the server sends both the same packets).
    std::atomic<bool> watching{true}, reading{false};
    Packets source;
    std::thread watcher([&] {
        source = ReadPackets(rtsp.Url(), 100000, [&] {
            reading = true;
            return watching.load();
        });
    });
    // The second client reads before the recording starts, so it sees every packet the file holds.
    if (!testenv::WaitFor([&] { return reading.load(); }, 30000)) {
        watching = false;
        watcher.join();
        FAIL() << "the second client did not get the stream";
    }
    EngineTestHost host;
    const DeviceEntry camera{CCameraDS().CountDevices() - 1, 320, 240, "copied"};
    host.StartMonitoring(DeviceList{camera});
    ASSERT_TRUE(host.WaitRecording());
    EXPECT_TRUE(g_channels[0]->copyStream);
    testenv::Pump(4000);
    ASSERT_TRUE(host.StopAndWait());
    testenv::Pump(500);
    watching = false;
    watcher.join();

    const std::vector<std::string> files = CopiesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    // Named by the camera's own number, as every recording is (the repair and the cleaner go by it).
    EXPECT_TRUE(files[0].ends_with(" #" + std::to_string(camera.Number()) + ".mkv")) << files[0];
    const Packets copied = ReadPackets(files[0]);
    EXPECT_EQ(copied.codec, "h264");
    EXPECT_EQ(copied.parameterSetsAlone, 0);
    ASSERT_GE(copied.hashes.size(), 20u);
    // Every packet of the file is one the camera sent, in the order it sent them, none left out.
    // The demuxer groups a connection's first pictures by where it joined the stream: the file's
    // first packet may be the part of one the other client got whole.
    size_t from = 0;
    auto at = std::find(source.hashes.begin(), source.hashes.end(), copied.hashes.front());
    if (at == source.hashes.end())
        at = std::find(source.hashes.begin(), source.hashes.end(), copied.hashes[from = 1]);
    ASSERT_NE(at, source.hashes.end());
    for (size_t i = from; i < copied.hashes.size() && at != source.hashes.end(); ++i, ++at)
        ASSERT_EQ(copied.hashes[i], *at) << "packet " << i;
    // The file plays whole, at the camera's own size, and as long as the camera took to send it,
    // and holds no packet of parameter sets alone: they go with the picture after them.
    std::string problem;
    EXPECT_EQ(ProbeDecodes(files[0], problem), static_cast<int>(copied.hashes.size())) << problem;
    cv::VideoCapture cap(files[0], cv::CAP_FFMPEG);
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_WIDTH), 640);
    EXPECT_EQ(cap.get(cv::CAP_PROP_FRAME_HEIGHT), 360);
    const auto [first, last] = FirstAndLastNumber(files[0]);
    ASSERT_GE(first, 0);
    ASSERT_GT(last, first);
    const double taken = (last - first + 1) / 10.0;
    EXPECT_NEAR(copied.seconds, taken, 0.5 + taken * 0.05);

    // Cut anywhere, as a run killed before it closed the file leaves it: what is there plays as it
    // is, before any repair, up to the cut.
    const std::string cut = folder + "cut.mkv";
    fs::copy_file(files[0], cut);
    fs::resize_file(cut, fs::file_size(cut) * 2 / 3);
    const Packets back = ReadPackets(cut);
    ASSERT_GE(back.hashes.size(), copied.hashes.size() / 2);
    for (size_t i = 0; i + 1 < back.hashes.size(); ++i)
        ASSERT_EQ(back.hashes[i], copied.hashes[i]) << "packet " << i;
    const auto [cutFirst, cutLast] = FirstAndLastNumber(cut);
    EXPECT_EQ(cutFirst, first);
    EXPECT_GE(cutLast, first + static_cast<int>(back.hashes.size()) - 3);
}

TEST(PacketRecording, AnOutageEndsTheFileAndTheNextOneStartsWhenTheCameraIsBack)
{
    testenv::DemoCameras none(nullptr);
    auto rtsp = std::make_unique<RtspServerProcess>(std::vector<std::string>{"--size", "320x240", "--fps", "10"});
    ASSERT_GT(rtsp->Port(), 0);
    const int port = rtsp->Port();
    const std::string folder = Prepare({{"Copied", rtsp->Url()}});
    EngineTestHost host;
    host.StartMonitoring(DeviceList{DeviceEntry{CCameraDS().CountDevices() - 1, 320, 240, "copied"}});
    ASSERT_TRUE(host.WaitRecording());
    testenv::Pump(3000);
    rtsp.reset();
    const auto down = std::chrono::steady_clock::now();
    ASSERT_TRUE(testenv::WaitFor([] { return (*g_previewCells)[0]->IsSignalLost(); }, 30000));
    testenv::Pump(static_cast<int>(std::max<int64_t>(
        0, 5000 - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - down).count())));
    rtsp = std::make_unique<RtspServerProcess>(std::vector<std::string>{"--size", "320x240", "--fps", "10"}, port);
    ASSERT_EQ(rtsp->Port(), port);
    const auto up = std::chrono::steady_clock::now();
    ASSERT_TRUE(testenv::WaitFor([] { return !(*g_previewCells)[0]->IsSignalLost(); }, 60000));
    testenv::Pump(3000);
    ASSERT_TRUE(host.StopAndWait());

    const std::vector<std::string> files = CopiesIn(folder);
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& f : files) {
        std::string problem;
        EXPECT_EQ(ProbeDecodes(f, problem), static_cast<int>(ReadPackets(f).hashes.size())) << f << ": " << problem;
    }
    // Between the end of the first file and the start of the second: the outage, give or take the
    // seconds of the names and the time the camera took to be found again.
    const double outage = std::chrono::duration<double>(up - down).count();
    const double firstEnd = NameSeconds(files[0]) + ReadPackets(files[0]).seconds;
    const double gap = NameSeconds(files[1]) - firstEnd;
    EXPECT_GT(gap, outage - 2.0) << gap << " s gap, " << outage << " s outage";
    EXPECT_LT(gap, outage + 6.0) << gap << " s gap, " << outage << " s outage";
}
