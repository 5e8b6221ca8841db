// How the main window tells the run's events: the camera's cell marked while it sees motion, the
// notification icon's tool tip naming the last event, and, while the window is hidden, a balloon
// with the event's picture, at most one a minute per camera.
#include "AppTestSupport.h"
#include "app/WardexDlg.h"
#include "devices/PreviewCell.h"
#include "engine/EngineState.h"

#include <QBuffer>
#include <QImage>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

using apptest::FakeTray;
using apptest::TrayOverride;
using apptest::UseTempSaveFolder;
using apptest::WaitRunning;

namespace {

struct Balloon {
    QString text;
    QSize picture;
};
std::vector<Balloon> g_balloons;

struct BalloonCatcher {
    BalloonCatcher() : plain(CWardexDlg::s_showMessage), pictured(CWardexDlg::s_showPictureMessage)
    {
        g_balloons.clear();
        CWardexDlg::s_showMessage = [](QSystemTrayIcon*, const QString&, const QString& text) {
            g_balloons.push_back({text, {}});
        };
        CWardexDlg::s_showPictureMessage = [](QSystemTrayIcon*, const QString&, const QString& text, const QIcon& icon) {
            g_balloons.push_back({text, icon.availableSizes().value(0)});
        };
    }
    ~BalloonCatcher()
    {
        CWardexDlg::s_showMessage = plain;
        CWardexDlg::s_showPictureMessage = pictured;
    }
    void (*plain)(QSystemTrayIcon*, const QString&, const QString&);
    void (*pictured)(QSystemTrayIcon*, const QString&, const QString&, const QIcon&);
};

EngineEvent Motion(int camera, const QString& name, bool ended)
{
    EngineEvent e;
    e.camera = camera;
    e.name = name;
    e.startMs = 1'700'000'000'000;
    e.ended = ended;
    if (!ended) {
        QImage thumb(160, 120, QImage::Format_RGB32);
        thumb.fill(Qt::darkGreen);
        QBuffer buf(&e.thumbnail);
        buf.open(QIODevice::WriteOnly);
        thumb.save(&buf, "JPEG");
    }
    return e;
}

}  // namespace

TEST(EventNotice, CellMarkToolTipAndOneBalloonAMinutePerCamera)
{
    TrayOverride tray(FakeTray);
    apptest::CleanProfile(2);
    UseTempSaveFolder();
    theSettings.SetInt("detect", "motion", 0);  // the demo cameras' moving pictures raise none
    theSettings.hide = 1;
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_FALSE(dlg.isVisible());
    ASSERT_TRUE(WaitRunning(dlg));
    testenv::Pump(1500);  // the start balloon has gone out
    BalloonCatcher balloons;
    ASSERT_NE(g_previewCells, nullptr);
    CPreviewCell* cell = (*g_previewCells)[1];
    ASSERT_EQ(cell->CameraNumber(), 2);

    dlg.OnEngineEvent(Motion(2, "后门", false));
    EXPECT_TRUE(cell->HasMotion());
    EXPECT_FALSE((*g_previewCells)[0]->HasMotion());
    ASSERT_EQ(g_balloons.size(), 1u);
    EXPECT_EQ(g_balloons[0].text, "摄像头 #2（后门） 发现移动");
    EXPECT_EQ(g_balloons[0].picture, QSize(160, 120));  // the event's picture goes along
    EXPECT_TRUE(dlg.TrayIcon()->toolTip().contains("最近事件：2023-11-14 "));
    EXPECT_TRUE(dlg.TrayIcon()->toolTip().endsWith("摄像头 #2（后门） 发现移动"));
    dlg.OnEngineEvent(Motion(2, "后门", true));
    EXPECT_FALSE(cell->HasMotion());

    // The same camera again within the minute: the tool tip follows, no balloon; another camera
    // gets its own.
    EngineEvent face = Motion(2, "后门", false);
    face.kind = EngineEvent::Face;
    dlg.OnEngineEvent(face);
    EXPECT_TRUE(dlg.TrayIcon()->toolTip().endsWith("发现人脸"));
    EXPECT_FALSE(cell->HasMotion());  // faces do not mark the cell
    dlg.OnEngineEvent(Motion(1, "", false));
    ASSERT_EQ(g_balloons.size(), 2u);
    EXPECT_EQ(g_balloons[1].text, "摄像头 #1 发现移动");

    // In sight, the window shows it itself: no balloon.
    dlg.RestoreFromTray();
    ASSERT_TRUE(dlg.isVisible());
    dlg.OnEngineEvent(Motion(3, "x", false));
    EXPECT_EQ(g_balloons.size(), 2u);
    dlg.OnCancel();
}
