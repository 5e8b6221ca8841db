// Pictures encoded into memory and written into a file later, from a key picture on: the file
// plays whole at its rate, states the moment of its first picture, and keeps it through the
// repair of a file that its run left unfinished.
#include "media/AviScan.h"
#include "media/AviWriter.h"
#include "media/FrameEncoder.h"
#include "media/RecordingIndex.h"
#include "media/RecordingRepair.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
extern "C" {
#include <libavcodec/avcodec.h>
}
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr double kFps = 8;

// n pictures of a moving bar, encoded; every packet kept.
std::vector<FrameEncoder::Packet> EncodeBar(FrameEncoder& enc, int n)
{
    std::vector<FrameEncoder::Packet> out;
    for (int i = 0; i < n; ++i) {
        cv::Mat img(240, 320, CV_8UC3, cv::Scalar(90, 120, 150));
        cv::rectangle(img, cv::Rect((i * 9) % 300, 60, 20, 120), cv::Scalar(20, 20, 200), cv::FILLED);
        EXPECT_TRUE(enc.Encode(img, out)) << enc.Error();
    }
    return out;
}

// Writes packets[from..] into a new file tagged with firstMs; leaves it open in writer.
void WriteFrom(AviWriter& writer, const FrameEncoder& enc, const std::string& path,
               const std::vector<FrameEncoder::Packet>& packets, size_t from, int64_t firstMs)
{
    AVCodecParameters* par = avcodec_parameters_alloc();
    ASSERT_TRUE(enc.Parameters(par));
    ASSERT_TRUE(writer.OpenEncoded(path, par, kFps, 320, 240, firstMs)) << writer.ErrorText();
    avcodec_parameters_free(&par);
    for (size_t i = from; i < packets.size(); ++i) {
        const auto& p = packets[i];
        ASSERT_TRUE(writer.WritePacket(p.data.data(), int(p.data.size()), p.key, p.index - packets[from].index));
    }
}

}  // namespace

TEST(FrameEncoder, PicturesKeptInMemoryMakeAWholeFileFromAKeyPicture)
{
    FrameEncoder enc;
    ASSERT_TRUE(enc.Open(AviWriter::FourccOf("XVID"), kFps, 320, 240)) << enc.Error();
    const auto packets = EncodeBar(enc, 60);
    ASSERT_EQ(packets.size(), 60u);
    std::vector<size_t> keys;
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].index, int64_t(i));
        if (packets[i].key)
            keys.push_back(i);
    }
    ASSERT_EQ(keys, (std::vector<size_t>{0, 12, 24, 36, 48}));

    const std::string dir = testenv::MakeTempDir("enc") + "/";
    const std::string path = dir + "file.avi";
    const int64_t firstMs = 1'797'000'000'123;
    {
        AviWriter writer;
        WriteFrom(writer, enc, path, packets, 24, firstMs);
        ASSERT_TRUE(writer.Close());
    }
    int frames = 0;
    std::string problem;
    EXPECT_TRUE(testenv::AviPlaysWhole(path, &frames, &problem)) << problem;
    EXPECT_EQ(frames, 36);
    AviInfo info;
    ASSERT_TRUE(ReadAviInfo(path, info));
    EXPECT_DOUBLE_EQ(info.Fps(), kFps);
    EXPECT_DOUBLE_EQ(info.Seconds(), 36 / kFps);
    EXPECT_EQ(ReadAviFirstFrameMs(path), firstMs);
}

TEST(FrameEncoder, FirstPictureTagIsTakenWhenItFitsTheName)
{
    EXPECT_EQ(ParseFirstFrameTag(FirstFrameTag(1'797'000'000'123)), 1'797'000'000'123);
    EXPECT_EQ(FirstFrameTag(1'797'000'000'005), "2026-12-11T14:40:00.005Z");
    for (const char* bad : {"", "2026-12-12", "2026-12-12T13:20:00.005", "2026-13-12T13:20:00.005Z"})
        EXPECT_FALSE(ParseFirstFrameTag(bad)) << bad;

    FrameEncoder enc;
    ASSERT_TRUE(enc.Open(AviWriter::FourccOf("XVID"), kFps, 320, 240));
    const auto packets = EncodeBar(enc, 12);
    const std::string path = testenv::MakeTempDir("tag") + "/file.avi";
    const int64_t firstMs = 1'797'000'000'750;
    {
        AviWriter writer;
        WriteFrom(writer, enc, path, packets, 0, firstMs);
    }
    struct Case {
        time_t nameTime;
        int64_t expected;
    };
    // The name's second holds the tag, or a later name (the first was taken) within the window,
    // or an earlier one (a file opened as its run started gets its first picture once its camera
    // is open); a name the tag does not fit falls back to the name (the file was made long after
    // it, or the tag is wrong).
    const time_t second = time_t(firstMs / 1000);
    const time_t longBefore = second - kTaggedWindowSeconds - 1, longAfter = second + kCreationWindowSeconds + 1;
    for (const Case& c : {Case{second, firstMs}, Case{second + 2, firstMs}, Case{second - 1, firstMs},
                          Case{second - kTaggedWindowSeconds + 1, firstMs}, Case{longBefore, longBefore * 1000LL},
                          Case{longAfter, longAfter * 1000LL}})
        EXPECT_EQ(RecordingStartMs(path, c.nameTime), c.expected) << c.nameTime - second;
}

TEST(FrameEncoder, RepairOfAnUnfinishedFileKeepsItsFirstPictureTag)
{
    FrameEncoder enc;
    ASSERT_TRUE(enc.Open(AviWriter::FourccOf("XVID"), kFps, 320, 240));
    const auto packets = EncodeBar(enc, 40);
    const std::string dir = testenv::MakeTempDir("killed") + "/";
    const std::string open = dir + "open.avi";
    const std::string left = dir + "left.avi";
    const int64_t firstMs = 1'797'000'100'250;
    AviWriter writer;
    WriteFrom(writer, enc, open, packets, 12, firstMs);
    ASSERT_TRUE(writer.Flush());
    // The file as a killed run leaves it: what reached the disk, without the index.
    fs::copy_file(open, left);
    ASSERT_TRUE(RecordingRepair::NeedsRepair(left));
    const RecordingRepair::FileResult r = RecordingRepair::RepairFile(left);
    ASSERT_EQ(r.outcome, RecordingRepair::Outcome::Repaired) << r.error;
    EXPECT_GT(r.packets, 0);
    EXPECT_EQ(ReadAviFirstFrameMs(left), firstMs);
    EXPECT_EQ(RecordingStartMs(left, time_t(firstMs / 1000)), firstMs);
}
