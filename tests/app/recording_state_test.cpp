// The recording state, always in sight: its own status-bar pane (no other text covers it) with the
// free space beside it, the title, the notification icon and its tool tip, the balloons while the
// window is hidden, and the same texts on stderr of the real program run offscreen.
#include "AppTestSupport.h"
#include "app/CommandIds.h"
#include "app/WardexDlg.h"
#include "devices/PreviewCell.h"
#include "engine/CameraChannel.h"
#include "engine/EngineState.h"
#include "engine/MonitorEngine.h"
#include "settings/NetCameraList.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>
#include <thread>
#include <utility>
#include <vector>

using apptest::FakeTray;
using apptest::TrayOverride;
using apptest::UseTempSaveFolder;
using apptest::WaitRunning;

namespace {
std::vector<std::pair<QString, QString>> g_balloons;
void CatchBalloon(QSystemTrayIcon*, const QString& title, const QString& text) { g_balloons.emplace_back(title, text); }

struct BalloonCatcher {
    BalloonCatcher() : saved(CWardexDlg::s_showMessage) { g_balloons.clear(); CWardexDlg::s_showMessage = CatchBalloon; }
    ~BalloonCatcher() { CWardexDlg::s_showMessage = saved; }
    void (*saved)(QSystemTrayIcon*, const QString&, const QString&);
};

QImage IconImage(QSystemTrayIcon* icon) { return icon->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); }

int CountRed(const QImage& img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QColor c = img.pixelColor(x, y);
            n += c.alpha() > 200 && c.red() > 180 && c.green() < 80 && c.blue() < 80;
        }
    return n;
}
}  // namespace

TEST(RecordingState, PaneTitleAndTrayFollowTheRunAndNoOtherTextCoversThePane)
{
    TrayOverride tray(FakeTray);
    BalloonCatcher balloons;
    apptest::CleanProfile(4);
    theSettings.SetInt("detect", "motion", 0);  // the demo patterns' motion would name events in the tip
    std::string folder = UseTempSaveFolder();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    CStatusBarCtrl* bar = dlg.StatusBar();
    ASSERT_EQ(bar->PaneCount(), 4);
    QSystemTrayIcon* icon = dlg.TrayIcon();
    ASSERT_NE(icon, nullptr);
    const QImage idleIcon = IconImage(icon);
    EXPECT_TRUE(bar->GetText(CWardexDlg::kFreeSpacePane).startsWith("剩余 ")) << bar->GetText(3).toStdString();
    EXPECT_TRUE(bar->GetText(CWardexDlg::kFreeSpacePane).endsWith(" GB"));

    ASSERT_TRUE(WaitRunning(dlg));
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.RecordingCameras() == 4; }, 30000));
    EXPECT_EQ(bar->GetText(CWardexDlg::kStatePane), "录像中：4 路");
    EXPECT_FALSE(bar->PaneMark(CWardexDlg::kStatePane)->isHidden());
    EXPECT_EQ(dlg.windowTitle(), "Wardex - 录像中");
    EXPECT_EQ(icon->toolTip(), "Wardex - 录像中：4 路摄像头");
    const QImage recordingIcon = IconImage(icon);
    EXPECT_NE(recordingIcon, idleIcon);
    EXPECT_GT(CountRed(recordingIcon), CountRed(idleIcon) + 10);
    EXPECT_TRUE(g_balloons.empty());  // the window is in sight: no balloon

    // Later texts (a failed update check, a photo, the engine's pane 0) go to their own panes.
    SetPaneText(1, "检查更新失败：无法连接服务器");
    dlg.SetStatusText("截图文件保存在：%s", folder.c_str());
    SetPaneText(0, "正在检查是否有最新版本……");
    testenv::Pump(1200);  // a round of the state refresh as well
    EXPECT_EQ(bar->GetText(CWardexDlg::kStatePane), "录像中：4 路");
    EXPECT_EQ(bar->GetText(1), "截图文件保存在：" + QString::fromStdString(folder));

    // The screenshot for the record: the window recording with four demo cameras.
    QDir().mkpath("/work/shots");
    dlg.grab().save("/work/shots/state.png");

    dlg.OnCommand(ID_STOP);
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.m_bIdle == 1 && !dlg.ShowsRecording(); }, 60000));
    EXPECT_EQ(bar->GetText(CWardexDlg::kStatePane), "未录像");
    EXPECT_TRUE(bar->PaneMark(CWardexDlg::kStatePane)->isHidden());
    EXPECT_EQ(dlg.windowTitle(), "Wardex");
    EXPECT_EQ(icon->toolTip(), "Wardex - 未录像");
    EXPECT_EQ(IconImage(icon), idleIcon);
    EXPECT_TRUE(g_balloons.empty());
    dlg.OnCancel();
}

TEST(RecordingState, HiddenWindowGetsOneBalloonForTheStartAndOnePerLostCamera)
{
    TrayOverride tray(FakeTray);
    BalloonCatcher balloons;
    apptest::CleanProfile(2);
    theSettings.SetInt("detect", "motion", 0);  // the demo patterns' motion would bring balloons of its own
    UseTempSaveFolder();
    theSettings.hide = 1;  // hidden from the start, as an automatic start does
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_FALSE(dlg.isVisible());
    ASSERT_TRUE(WaitRunning(dlg));
    ASSERT_TRUE(testenv::WaitFor([&] { return !g_balloons.empty(); }, 30000));
    testenv::Pump(1500);
    ASSERT_EQ(g_balloons.size(), 1u);
    EXPECT_EQ(g_balloons[0].first, "Wardex");
    EXPECT_EQ(g_balloons[0].second, "录像已开始：2 路摄像头");

    // The engine reports from a camera's worker that it lost its picture: one balloon, once for
    // that camera.
    ASSERT_EQ(g_channels.size(), 2u);
    const QString name = QString::fromStdString(g_channels[1]->name);
    EngineReports& reports = dlg;
    std::thread([&] { reports.CameraSignal(2, name, true); }).join();
    ASSERT_TRUE(testenv::WaitFor([&] { return g_balloons.size() == 2; }, 10000));
    // The silently started run has no names in its list; the channel names the camera all the same.
    EXPECT_EQ(g_balloons[1].second, "摄像头 #2（演示摄像头）无视频信号");
    std::thread([&] {
        reports.CameraSignal(2, name, false);
        reports.CameraSignal(2, name, true);
    }).join();
    testenv::Pump(300);
    EXPECT_EQ(g_balloons.size(), 2u);  // the same camera again soon after: no second balloon
    // The entry point for other detectors; a name is shown as it is.
    dlg.OnCameraLost(7, "门口 %1 %2");
    ASSERT_EQ(g_balloons.size(), 3u);
    EXPECT_EQ(g_balloons[2].second, "摄像头 #7（门口 %1 %2）无视频信号");
    // In sight, the window itself shows it: no balloon.
    dlg.RestoreFromTray();
    ASSERT_TRUE(dlg.isVisible());
    dlg.OnCameraLost(8, "x");
    EXPECT_EQ(g_balloons.size(), 3u);
    dlg.OnCancel();
}

TEST(RecordingState, RealProgramOffscreenTellsOnStderrWhereAndThatItRecords)
{
    apptest::CleanProfile();
    std::string folder = UseTempSaveFolder();
    const char* bin = std::getenv("WARDEX_TEST_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("WARDEX_DEMO_CAMERAS", "2");
    p.setProcessEnvironment(env);
    p.start(QString(bin) + "/wardex", {"task"});
    ASSERT_TRUE(p.waitForStarted(10000));
    QString err;
    const bool recording = testenv::WaitFor([&] {
        err += QString::fromUtf8(p.readAllStandardError());
        return err.contains("录像中：2 路");
    }, 60000);
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(60000));
    err += QString::fromUtf8(p.readAllStandardError());
    ASSERT_TRUE(recording) << err.toStdString();
    QStringList lines = err.split('\n', Qt::SkipEmptyParts);
    auto lineWith = [&](const QString& text) {
        for (const QString& l : lines)
            if (l.contains(text)) return l;
        return QString();
    };
    const QString where = lineWith("视频保存文件夹：" + QString::fromStdString(folder));
    EXPECT_FALSE(where.isEmpty()) << err.toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ").match(where).hasMatch()) << where.toStdString();
    EXPECT_FALSE(lineWith("未录像").isEmpty()) << err.toStdString();
    EXPECT_FALSE(lineWith("剩余 ").isEmpty()) << err.toStdString();
    EXPECT_EQ(lines.filter("录像中：2 路").size(), 1) << err.toStdString();  // once, not every refresh
}

// A camera that is down from the start: the pane counts the cameras that record, and its tool tip
// names each one that does not, with why.
TEST(RecordingState, PaneTipNamesEveryCameraNotRecordingWithWhy)
{
    TrayOverride tray(FakeTray);
    apptest::CleanProfile(2);
    theSettings.SetInt("detect", "motion", 0);
    UseTempSaveFolder();
    // Nothing listens on the discard port of loopback: the camera is refused from the start.
    ASSERT_TRUE(NetCameraList::Save(theSettings, {{"door", "rtsp://127.0.0.1:9/live", "", true}}));
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    CStatusBarCtrl* bar = dlg.StatusBar();
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.RecordingCameras() == 2 && dlg.CamerasLaunched(); }, 60000));
    ASSERT_EQ(g_channels.size(), 3u);
    CameraChannel* door = nullptr;
    for (CameraChannel* ch : g_channels)
        if (ch->name == "door")
            door = ch;
    ASSERT_NE(door, nullptr);
    const QString refused = QCoreApplication::translate("NetStream", "无法连接：摄像头拒绝了连接");
    const QString line = QStringLiteral("#%1 door：无视频信号（").arg(door->number);
    QString tip;
    EXPECT_TRUE(testenv::WaitFor([&] {
        dlg.RefreshRecordingState();
        tip = bar->Pane(CWardexDlg::kStatePane)->toolTip();
        return tip.contains(line) && tip.contains(refused);
    }, 30000)) << tip.toStdString();
    EXPECT_TRUE(tip.startsWith(QStringLiteral("未录像的摄像头：\n"))) << tip.toStdString();
    EXPECT_EQ(tip.count('\n'), 1) << "one line per camera not recording: " << tip.toStdString();
    EXPECT_EQ(bar->GetText(CWardexDlg::kStatePane), QStringLiteral("录像中：2 路"));
    // The cameras that record are not named.
    for (CameraChannel* ch : g_channels)
        if (ch != door)
            EXPECT_FALSE(tip.contains(QStringLiteral("#%1 ").arg(ch->number))) << tip.toStdString();
    dlg.OnCancel();
}
