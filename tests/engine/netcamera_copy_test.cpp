// Network cameras recorded as their options say, against the RTSP and HTTP MJPEG servers on
// loopback: copied or encoded again per camera, a small stream feeding the preview and photos
// while the file holds the main stream, and no picture decoded while nobody looks at them.
#include "EngineTestHost.h"
#include "devices/CameraDS.h"
#include "engine/ChannelSource.h"
#include "settings/NetCameraList.h"
#include "support/MjpegServer.h"
#include "support/RtspServerProcess.h"

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <set>

namespace fs = std::filesystem;
using testnet::MjpegServer;
using testnet::RtspServerProcess;

namespace {

// A clean profile recording into a new folder, detection on or off, with the given cameras;
// returns the folder.
std::string Prepare(const std::vector<NetCamera>& cameras, bool detection = false)
{
    testenv::FreshHome();
    theSettings.Load();
    const std::string folder = testenv::MakeTempDir("netcopy") + "/";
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

std::vector<std::string> FilesIn(const std::string& folder, const std::string& extension)
{
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().extension() == extension)
            out.insert(e.path().string());
    return {out.begin(), out.end()};
}

// "codec,width,height" of a file's video stream as ffprobe reads it.
std::string Probe(const std::string& path)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height",
                        "-of", "csv=p=0", QString::fromStdString(path)});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return "ffprobe failed";
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
}

ChannelSource& Feed(size_t k) { return *g_channels[k]->feed; }

// Asks for a photo and waits for it; the picture, empty when none came.
cv::Mat TakePhoto(const std::string& folder)
{
    const size_t before = FilesIn(folder, ".jpg").size();
    EXPECT_TRUE(RequestPhoto());
    std::vector<std::string> photos;
    testenv::WaitFor([&] {
        photos = FilesIn(folder, ".jpg");
        return photos.size() > before;
    }, 30000);
    testenv::Pump(300);  // written whole
    return photos.size() > before ? cv::imread(photos.back()) : cv::Mat();
}

}  // namespace

TEST(NetCameraCopy, EachCameraIsCopiedOrEncodedWithTheLabelAsItsOptionSays)
{
    testenv::DemoCameras none(nullptr);
    RtspServerProcess rtsp({"--size", "640x360", "--fps", "10"});
    ASSERT_GT(rtsp.Port(), 0);
    MjpegServer mjpeg(10, 320, 240);
    ASSERT_TRUE(mjpeg.Start());
    // The profile's time label is off: the second camera has it all the same, by its own choice.
    const std::string folder = Prepare({{"copied", rtsp.Url(), "", true},
                                        {"labelled", rtsp.Url(), "", false},
                                        {"mjpeg", mjpeg.Url(), "", true}});
    theSettings.SetInt("main", "tmlabel", 0);
    EngineTestHost host;
    host.StartMonitoring(LastDevices(3));
    ASSERT_TRUE(host.WaitRecording());
    const bool copied[] = {true, false, true};
    std::vector<std::string> files;
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(g_channels[k]->copyStream, copied[k]) << k;
        EXPECT_EQ(g_channels[k]->drawLabel, !copied[k]) << k;
        files.push_back(g_channels[k]->CurrentFileName());
        // Named as every recording is, with the camera's own number: a copy is Matroska, an
        // encoded recording AVI.
        const std::string suffix = " #" + std::to_string(g_channels[k]->number) + (copied[k] ? ".mkv" : ".avi");
        EXPECT_EQ(files.back().substr(files.back().size() - suffix.size()), suffix) << k;
    }
    testenv::Pump(3000);
    ASSERT_TRUE(host.StopAndWait());
    EXPECT_EQ(FilesIn(folder, ".mkv").size(), 2u);
    EXPECT_EQ(FilesIn(folder, ".avi").size(), 1u);
    EXPECT_EQ(Probe(files[0]), "h264,640,360");
    EXPECT_EQ(Probe(files[1]), "mpeg4,640,360");  // XVID, the first code the writer takes
    EXPECT_EQ(Probe(files[2]), "mjpeg,320,240");
}

TEST(NetCameraCopy, ASmallStreamFeedsThePreviewAndPhotosWhileTheFileHoldsTheMainStream)
{
    testenv::DemoCameras none(nullptr);
    RtspServerProcess main({"--size", "640x360", "--fps", "10"});
    auto sub = std::make_unique<RtspServerProcess>(std::vector<std::string>{"--size", "320x180", "--fps", "10"});
    ASSERT_GT(main.Port(), 0);
    ASSERT_GT(sub->Port(), 0);
    const std::string folder = Prepare({{"two streams", main.Url(), sub->Url(), true}});
    EngineTestHost host;
    host.StartMonitoring(LastDevices(1));
    ASSERT_TRUE(host.WaitRecording());
    ASSERT_TRUE(testenv::WaitFor([] { return Feed(0).SmallStreamOpen(); }, 30000));
    testenv::Pump(500);
    const int64_t main0 = Feed(0).MainDecoded(), small0 = Feed(0).SmallDecoded();
    const int64_t drawn0 = g_channels[0]->previewsDrawn.load();
    testenv::Pump(3000);
    // The preview is drawn from the small stream; the main stream is only copied.
    EXPECT_EQ(Feed(0).MainDecoded(), main0);
    EXPECT_GT(Feed(0).SmallDecoded(), small0 + 15);
    EXPECT_GT(g_channels[0]->previewsDrawn.load(), drawn0 + 15);
    EXPECT_EQ(TakePhoto(folder).size(), cv::Size(320, 180));
    EXPECT_EQ(Feed(0).MainDecoded(), main0);

    // The small stream goes: the main stream gives the pictures, the camera is not lost.
    sub.reset();
    ASSERT_TRUE(testenv::WaitFor([] { return !Feed(0).SmallStreamOpen(); }, 30000));
    const int64_t drawn1 = g_channels[0]->previewsDrawn.load();
    testenv::Pump(3000);
    EXPECT_GT(Feed(0).MainDecoded(), main0 + 10);
    EXPECT_GT(g_channels[0]->previewsDrawn.load(), drawn1 + 10);
    EXPECT_FALSE((*g_previewCells)[0]->IsSignalLost());
    EXPECT_EQ(TakePhoto(folder).size(), cv::Size(640, 360));
    ASSERT_TRUE(host.StopAndWait());
    const std::vector<std::string> files = FilesIn(folder, ".mkv");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Probe(files[0]), "h264,640,360");
}

TEST(NetCameraCopy, NothingIsDecodedWhileHiddenWithoutDetectionYetPhotosAndTheSignalWatchWork)
{
    testenv::DemoCameras none(nullptr);
    RtspServerProcess rtsp({"--size", "640x360", "--fps", "10"});
    ASSERT_GT(rtsp.Port(), 0);
    const std::string folder = Prepare({{"hidden", rtsp.Url()}});
    EngineTestHost host;
    host.SetPreviewShown(false);
    host.StartMonitoring(LastDevices(1));
    ASSERT_TRUE(host.WaitRecording());
    testenv::Pump(1000);
    const int64_t decoded0 = Feed(0).MainDecoded();
    const int64_t written0 = g_channels[0]->framesWritten.load();
    // Longer than a camera may stay silent before it counts as lost.
    testenv::Pump(ChannelSource::kStallMs + 2000);
    EXPECT_EQ(Feed(0).MainDecoded(), decoded0);
    EXPECT_GT(g_channels[0]->framesWritten.load(), written0 + 30);
    EXPECT_FALSE((*g_previewCells)[0]->IsSignalLost());
    EXPECT_TRUE(host.Signals().empty());

    // A photo decodes what it needs, and then decoding stops again.
    EXPECT_EQ(TakePhoto(folder).size(), cv::Size(640, 360));
    testenv::Pump(1000);
    const int64_t decoded1 = Feed(0).MainDecoded();
    EXPECT_GT(decoded1, decoded0);
    testenv::Pump(2000);
    EXPECT_EQ(Feed(0).MainDecoded(), decoded1);

    // Shown again: every picture is decoded and drawn.
    const int64_t drawn = g_channels[0]->previewsDrawn.load();
    host.SetPreviewShown(true);
    testenv::Pump(3000);
    EXPECT_GT(g_channels[0]->previewsDrawn.load(), drawn + 15);
    EXPECT_GT(Feed(0).MainDecoded(), decoded1 + 15);
    ASSERT_TRUE(host.StopAndWait());
    const std::vector<std::string> files = FilesIn(folder, ".mkv");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Probe(files[0]), "h264,640,360");
}

TEST(NetCameraCopy, DetectionDecodesAHiddenCopiedCamera)
{
    testenv::DemoCameras none(nullptr);
    RtspServerProcess rtsp({"--size", "640x360", "--fps", "10"});
    ASSERT_GT(rtsp.Port(), 0);
    Prepare({{"watched", rtsp.Url()}}, true);
    EngineTestHost host;
    host.SetPreviewShown(false);
    host.StartMonitoring(LastDevices(1));
    ASSERT_TRUE(host.WaitRecording());
    testenv::Pump(1000);
    const int64_t decoded0 = Feed(0).MainDecoded();
    testenv::Pump(2000);
    EXPECT_GT(Feed(0).MainDecoded(), decoded0 + 10);
    ASSERT_TRUE(host.StopAndWait());
}

TEST(NetCameraCopy, ASizeChangeStartsANewFileAlsoWhenNothingIsDecoded)
{
    testenv::DemoCameras none(nullptr);
    RtspServerProcess rtsp({"--size", "320x240", "--fps", "10", "--switch-size", "480x272", "--switch-after", "5"});
    ASSERT_GT(rtsp.Port(), 0);
    const std::string folder = Prepare({{"hidden", rtsp.Url()}});
    EngineTestHost host;
    host.SetPreviewShown(false);
    host.StartMonitoring(LastDevices(1));
    ASSERT_TRUE(host.WaitRecording());
    testenv::Pump(1000);
    const int64_t decoded = Feed(0).MainDecoded();
    EXPECT_TRUE(testenv::WaitFor([&] { return FilesIn(folder, ".mkv").size() == 2; }, 30000));
    testenv::Pump(2000);
    EXPECT_EQ(Feed(0).MainDecoded(), decoded);
    EXPECT_FALSE((*g_previewCells)[0]->IsSignalLost());
    ASSERT_TRUE(host.StopAndWait());
    const std::vector<std::string> files = FilesIn(folder, ".mkv");
    ASSERT_EQ(files.size(), 2u);
    std::set<std::string> probed = {Probe(files[0]), Probe(files[1])};
    EXPECT_EQ(probed, (std::set<std::string>{"h264,320,240", "h264,480,272"}));
}

TEST(NetCameraCopy, CellsMuchSmallerThanThePictureShowItsKeyPicturesOnly)
{
    testenv::DemoCameras none(nullptr);
    // A key picture a second; four cameras share the 640x480 preview, each cell a ninth of the
    // picture or less. Each camera is a server of its own: the test server's shared stream can
    // abort when several clients set it up in the same instant.
    std::vector<std::unique_ptr<RtspServerProcess>> servers;
    std::vector<NetCamera> cameras;
    for (const char* name : {"a", "b", "c", "d"}) {
        servers.push_back(std::make_unique<RtspServerProcess>(std::vector<std::string>{"--size", "1280x720", "--fps", "10"}));
        ASSERT_GT(servers.back()->Port(), 0);
        NetCamera c;
        c.name = name;
        c.url = servers.back()->Url();
        cameras.push_back(c);
    }
    const std::string folder = Prepare(cameras);
    EngineTestHost host;
    host.StartMonitoring(LastDevices(4));
    ASSERT_TRUE(host.WaitRecording());
    ASSERT_LE(g_cellWidth.load() * 3, 1280);
    testenv::Pump(1500);
    std::vector<int64_t> decoded, drawn;
    for (size_t k = 0; k < 4; ++k) {
        decoded.push_back(Feed(k).MainDecoded());
        drawn.push_back(g_channels[k]->previewsDrawn.load());
    }
    testenv::Pump(4000);
    for (size_t k = 0; k < 4; ++k) {
        // About four key pictures in 4 s, not forty pictures.
        EXPECT_GE(Feed(k).MainDecoded() - decoded[k], 2) << k;
        EXPECT_LE(Feed(k).MainDecoded() - decoded[k], 8) << k;
        EXPECT_GE(g_channels[k]->previewsDrawn.load() - drawn[k], 2) << k;
    }
    // A photo is the camera's whole picture all the same.
    EXPECT_EQ(TakePhoto(folder).size(), cv::Size(1280, 720));
    ASSERT_TRUE(host.StopAndWait());
}
