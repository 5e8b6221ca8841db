// Drawing the ignore zones of a camera: on the dialog's canvas a drag draws a zone in fractions
// of the picture, a right click removes one, the clear button all; from the main window a right
// click on a camera's cell offers the dialog over its live picture and stores what was drawn.
#include "AppTestSupport.h"
#include "app/IgnoreZonesDlg.h"
#include "devices/PreviewCell.h"
#include "settings/IgnoreZones.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

void Drag(QWidget* w, QPoint from, QPoint to)
{
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    QTest::mouseMove(w, (from + to) / 2);
    QTest::mouseMove(w, to);
    QTest::mouseRelease(w, Qt::LeftButton, {}, to);
}

void ExpectZone(const QRectF& z, QRectF want)
{
    EXPECT_NEAR(z.x(), want.x(), 0.01);
    EXPECT_NEAR(z.y(), want.y(), 0.01);
    EXPECT_NEAR(z.width(), want.width(), 0.01);
    EXPECT_NEAR(z.height(), want.height(), 0.01);
}

}  // namespace

TEST(IgnoreZonesDlg, ADragDrawsAZoneARightClickRemovesOneClearRemovesAll)
{
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    CIgnoreZonesDlg dlg("#1 门口", picture, picture.size(), {});
    dlg.show();
    CZoneCanvas* canvas = dlg.Canvas();
    canvas->resize(500, 300);  // wider than the picture: bars left and right
    const QRect r = canvas->PictureRect();
    ASSERT_EQ(r, QRect(50, 0, 400, 300));
    auto at = [&](double fx, double fy) { return QPoint(r.left() + int(fx * r.width()), r.top() + int(fy * r.height())); };

    Drag(canvas, at(0.25, 0.5), at(0.75, 0.75));
    ASSERT_EQ(canvas->Zones().size(), 1u);
    ExpectZone(canvas->Zones()[0], QRectF(0.25, 0.5, 0.5, 0.25));
    // Drawn upwards and out over the bar: kept inside the picture.
    Drag(canvas, at(0.5, 0.4), QPoint(1, 1));  // (not 0, 0: QTest takes that for the middle)
    ASSERT_EQ(canvas->Zones().size(), 2u);
    ExpectZone(canvas->Zones()[1], QRectF(0, 0, 0.5, 0.4));
    // A click draws nothing.
    Drag(canvas, at(0.9, 0.9), at(0.9, 0.9));
    EXPECT_EQ(canvas->Zones().size(), 2u);
    // A right click removes the zone under it, only that one.
    QTest::mouseClick(canvas, Qt::RightButton, {}, at(0.6, 0.6));
    ASSERT_EQ(canvas->Zones().size(), 1u);
    ExpectZone(canvas->Zones()[0], QRectF(0, 0, 0.5, 0.4));
    dlg.findChild<QPushButton*>("clearZonesButton")->click();
    EXPECT_TRUE(dlg.Zones().empty());
}

TEST(IgnoreZonesDlg, TheCellsMenuDrawsZonesOverTheLivePictureAndStoresThem)
{
    apptest::TrayOverride tray(apptest::FakeTray);
    apptest::CleanProfile(1);
    apptest::UseTempSaveFolder();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(apptest::WaitRunning(dlg));
    ASSERT_NE(g_previewCells, nullptr);
    CPreviewCell* cell = (*g_previewCells)[0];
    ASSERT_TRUE(testenv::WaitFor([&] { return cell->GetDC()->HasPicture(); }));

    // A right click on the cell opens its menu.
    const QPoint in = cell->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, in, cell->mapToGlobal(in));
    QApplication::sendEvent(cell, &click);
    ASSERT_TRUE(testenv::WaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* action = menu->findChild<QAction*>("ignoreZonesAction");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "设置忽略区域…");

    // The dialog shows the camera's picture; a zone drawn over its upper half is stored.
    bool sawPicture = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(testenv::WaitFor([] { return qobject_cast<CIgnoreZonesDlg*>(QApplication::activeModalWidget()); }, 5000));
        auto* zones = qobject_cast<CIgnoreZonesDlg*>(QApplication::activeModalWidget());
        EXPECT_TRUE(zones->windowTitle().endsWith(cell->CaptionText())) << zones->windowTitle().toStdString();
        sawPicture = !zones->Canvas()->Picture().isNull();
        const QRect r = zones->Canvas()->PictureRect();
        Drag(zones->Canvas(), r.topLeft(), QPoint(r.right(), r.center().y()));
        zones->accept();
    });
    menu->hide();
    action->trigger();
    EXPECT_TRUE(sawPicture);
    const std::vector<QRectF> stored = IgnoreZones::Of(cell->CameraNumber());
    ASSERT_EQ(stored.size(), 1u);
    ExpectZone(stored[0], QRectF(0, 0, 1, 0.5));
    dlg.OnCancel();
}
