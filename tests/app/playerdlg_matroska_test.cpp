// The recording player on a Matroska copy of a camera's stream (made by ffmpeg from the RTSP test
// server, whose pictures carry their numbers): its label and the day timeline name the moment of
// the picture on screen, counted from the first picture's moment the file states (not from its
// name), and a typed time shows the picture ffmpeg shows at that moment.
#include "AppTestSupport.h"
#include "app/DayTimeline.h"
#include "app/PlayerDlg.h"
#include "media/MatroskaInfo.h"
#include "support/MatroskaFixtures.h"
#include "support/RtspServerProcess.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

bool ShowsFrame(const CPlayerDlg& dlg, int64_t frame)
{
    const DecoderState& s = dlg.Shown();
    return s.phase == DecoderState::Ready && s.position == frame && s.seekTarget < 0 && !s.seeking;
}

}  // namespace

TEST(PlayerDlgMatroska, LabelAndTimelineNameTheMomentOfThePictureShown)
{
    testnet::RtspServerProcess server({"--size", "320x240", "--fps", "25"});
    ASSERT_GT(server.Port(), 0);
    const std::string root = testenv::MakeTempDir("mkvplayer") + "/";
    const std::string day = root + "2014-03-01/";
    fs::create_directories(day);
    // The run began at 10:00:00 (the name); the camera's first picture came 2.4 s later.
    const int64_t firstMs = int64_t(LocalTime(2014, 3, 1, 10, 0, 2)) * 1000 + 400;
    const std::string path = day + "10：00：00 #1.mkv";
    auto copy = mkvfix::StartFfmpeg(mkvfix::CopyRtspArgs(server.Url(), path, 8, firstMs));
    if (!mkvfix::Finished(*copy))
        copy = mkvfix::StartFfmpeg(mkvfix::CopyRtspArgs(server.Url(), path, 8, firstMs));
    ASSERT_TRUE(mkvfix::Finished(*copy));
    AviInfo facts;
    ASSERT_TRUE(ReadMatroskaInfo(path, facts));

    CPlayerDlg dlg(root, {});
    dlg.show();
    auto* files = dlg.findChild<QTreeWidget*>("fileList");
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->topLevelItemCount(), 1);
    ASSERT_TRUE(testenv::WaitFor([&] { return files->topLevelItem(0)->text(2) != "……"; }, 60000));
    EXPECT_EQ(files->topLevelItem(0)->text(2).toStdString(), FormatLength(FrameSecond(facts.frames, {50, 1})));
    EXPECT_EQ(files->topLevelItem(0)->text(3), "");  // closed properly

    ASSERT_TRUE(dlg.SelectRecording("10：00：00 #1.mkv"));
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 0); }, 60000));
    EXPECT_EQ(dlg.WallClockText(), "2014-03-01 10:00:02");
    EXPECT_EQ(dlg.Timeline()->PositionMs(), firstMs);

    // A typed time: the picture taken then, labelled so, marked there on the timeline.
    struct Case {
        const char* typed;
        double seconds;  // after the first picture
        const char* label;
    };
    for (const Case& c : {Case{"10：00：05", 2.6, "2014-03-01 10:00:05"}, Case{"10:00:03", 0.6, "2014-03-01 10:00:03"},
                          Case{"10:00:07", 4.6, "2014-03-01 10:00:07"}}) {
        SCOPED_TRACE(c.typed);
        dlg.findChild<QLineEdit*>("gotoEdit")->setText(c.typed);
        dlg.findChild<QPushButton*>("gotoButton")->click();
        const auto frame = static_cast<int64_t>(std::llround(c.seconds * 50));
        ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, frame); }, 60000));
        const int shown = testnet::ReadFrameCounter(dlg.Shown().image);
        EXPECT_NE(shown, -1);
        EXPECT_EQ(shown, mkvfix::FfmpegNumberAt(path, c.seconds, 320, 240));
        EXPECT_EQ(dlg.WallClockText(), c.label);
        EXPECT_EQ(dlg.findChild<QLabel*>("wallClock")->text(), c.label);
        EXPECT_EQ(dlg.Timeline()->PositionMs(), firstMs + std::llround(c.seconds * 1000));
    }

    // The name's second holds no picture: the first came 2.4 s after it.
    EXPECT_FALSE(dlg.GoToTime("10:00:01"));
    EXPECT_EQ(dlg.StatusText(), "没有这个时间的录像：10:00:01");

    // Played to its end: the last picture, labelled with its own moment.
    dlg.SetSpeed(4);
    dlg.TogglePlay();
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.Shown().atEnd; }, 60000));
    EXPECT_EQ(dlg.Shown().position, facts.frames - 1);
    const int64_t lastMs = firstMs + std::llround(dlg.Shown().pictureMs);
    EXPECT_EQ(dlg.WallClockText().toStdString(), FormatTime("%Y-%m-%d %H:%M:%S", static_cast<time_t>(lastMs / 1000)));
    EXPECT_EQ(testnet::ReadFrameCounter(dlg.Shown().image),
              mkvfix::FfmpegNumberAt(path, dlg.Shown().pictureMs / 1000.0, 320, 240));
}
