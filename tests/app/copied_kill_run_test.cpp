// The real program copying a network camera, killed with SIGKILL (nothing is finalised): the
// Matroska file it leaves plays up to the last second before the kill, before any repair.
#include "AppTestSupport.h"
#include "ProgramProcess.h"
#include "settings/NetCameraList.h"
#include "support/FrameCounter.h"
#include "support/RtspServerProcess.h"

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The numbers of the pictures ffmpeg decodes from a file, in order, and whether it complained of
// anything but the very end.
std::vector<int> Numbers(const std::string& path)
{
    std::vector<int> out;
    cv::VideoCapture cap(path, cv::CAP_FFMPEG);
    cv::Mat f;
    while (cap.read(f))
        out.push_back(testnet::ReadFrameCounter(f));
    return out;
}

}  // namespace

TEST(CopiedKillRun, AKilledCopyPlaysUpToItsLastSecondBeforeAnyRepair)
{
    testnet::RtspServerProcess rtsp({"--size", "640x360", "--fps", "25"});
    ASSERT_GT(rtsp.Port(), 0);
    apptest::CleanProfile(0);
    const std::string folder = apptest::UseTempSaveFolder();
    ASSERT_TRUE(NetCameraList::Save(theSettings, {{"door", rtsp.Url(), "", true}}));
    ASSERT_TRUE(theSettings.SetInt("detect", "motion", 0));

    const pid_t pid = apptest::SpawnProgram({"task"});
    ASSERT_GT(pid, 0);
    std::vector<std::string> files;
    ASSERT_TRUE(testenv::WaitFor([&] {
        files = apptest::FilesWithExtension(folder, ".mkv");
        return !files.empty();
    }, 60000));
    std::this_thread::sleep_for(std::chrono::seconds(8));
    // The camera's picture number at the moment of the kill, as a second client sees it.
    cv::VideoCapture watch(rtsp.Url(), cv::CAP_FFMPEG);
    cv::Mat f;
    ASSERT_TRUE(watch.read(f));
    int atKill = -1;
    for (int i = 0; i < 5 && watch.read(f); ++i)
        atKill = testnet::ReadFrameCounter(f);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_TRUE(apptest::WaitProgram(pid, 30000, status));
    ASSERT_GE(atKill, 0);

    files = apptest::FilesWithExtension(folder, ".mkv");
    ASSERT_EQ(files.size(), 1u);
    // Decoded as it was left: every picture in order, up to at most a second before the kill.
    const std::vector<int> numbers = Numbers(files[0]);
    ASSERT_GT(numbers.size(), 100u);
    // In order, none twice; a loaded camera server may skip a picture now and then, the file none.
    for (size_t i = 1; i < numbers.size(); ++i)
        ASSERT_GT(numbers[i], numbers[i - 1]) << "picture " << i;
    EXPECT_GE(static_cast<int>(numbers.size()), numbers.back() - numbers.front() + 1 - 5);
    EXPECT_GE(numbers.back(), atKill - 25 - 5) << "the file ends at " << numbers.back() << ", the kill came at "
                                               << atKill;
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", QString::fromStdString(files[0]), "-f", "null", "-"});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QStringList complaints = QString::fromUtf8(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    // At most the last packet, cut short by the kill, may be incomplete.
    EXPECT_LE(complaints.size(), 2) << complaints.join("\n").toStdString();
}
