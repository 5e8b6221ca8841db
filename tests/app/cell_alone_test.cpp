// One camera full size: a double-click on its cell shows it alone over the preview area, and a
// second double-click, F11 or the cell menu's command shows every camera again; recording goes on.
#include "AppTestSupport.h"
#include "app/WardexDlg.h"
#include "devices/PreviewCell.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using apptest::FakeTray;
using apptest::TrayOverride;

namespace {
// Every camera of the run writes frames while the steps run: none is left behind.
void ExpectEveryCameraRecordsOn(const char* step)
{
    // Frame counts are taken before the wait, so the check measures progress made after this step
    // rather than frames written earlier.
    std::vector<int64_t> before;
    for (CameraChannel* ch : g_channels)
        before.push_back(ch->framesWritten.load());
    EXPECT_TRUE(testenv::WaitFor([&] {
        // Each channel must get more than two frames past its own snapshot: with before[k] = 100
        // it counts only once it reaches 103. The lambda returns false while any camera lags, so
        // the wait succeeds only when every camera has advanced, or fails after 30 s.
        for (size_t k = 0; k < g_channels.size(); ++k)
            if (g_channels[k]->framesWritten.load() <= before[k] + 2)
                return false;
        return true;
    }, 30000)) << step;
}
}  // namespace

TEST(CellAlone, DoubleClickShowsOneCameraAloneAndF11OrMenuBringsAllBack)
{
    TrayOverride tray(FakeTray);
    apptest::CleanProfile(4);
    apptest::UseTempSaveFolder();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.resize(800, 600);
    dlg.show();
    // The demo run must be recording all four cameras before cell geometry is read, so that the
    // grid saved below is the layout used while running.
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.RecordingCameras() == 4; }, 60000));
    ASSERT_EQ(g_channels.size(), 4u);
    QWidget* area = dlg.Preview();
    // Each cell's grid rectangle is kept so the test can check that showing all cameras again puts
    // every cell back exactly where it was.
    std::vector<QRect> grid;
    for (CameraChannel* ch : g_channels)
        grid.push_back(ch->cell->geometry());

    // With a cell given, only that cell may be visible, and it must fill the preview area from its
    // origin; with nullptr, every cell must be visible at its saved grid place.
    auto expectAlone = [&](CPreviewCell* alone, const char* step) {
        EXPECT_EQ(dlg.CellShownAlone(), alone) << step;
        for (size_t k = 0; k < g_channels.size(); ++k) {
            CPreviewCell* cell = g_channels[k]->cell;
            if (alone) {
                EXPECT_EQ(cell->isVisible(), cell == alone) << step << " cell " << k;
                if (cell == alone)
                    EXPECT_EQ(cell->geometry(), QRect(QPoint(0, 0), area->size())) << step;
            } else {
                EXPECT_TRUE(cell->isVisible()) << step << " cell " << k;
                EXPECT_EQ(cell->geometry(), grid[k]) << step << " cell " << k;
            }
        }
    };
    // The menu's action is found by object name, not by its text. deleteLater keeps each step from
    // leaving a menu behind. A null menu records a failure and gives nullptr.
    auto menuAction = [&](CPreviewCell* cell, const char* name) -> QAction* {
        QMenu* menu = dlg.CellMenu(cell);
        EXPECT_NE(menu, nullptr);
        if (!menu)
            return nullptr;
        menu->deleteLater();
        return menu->findChild<QAction*>(name);
    };

    CPreviewCell* third = g_channels[2]->cell;
    struct Step {
        const char* what;
        std::function<void()> act;
        CPreviewCell* alone;
    };
    // The steps try each way in and out of the alone view: a double-click toggles both ways, while
    // the menu command and F11 leave it. The last F11, pressed with the grid already shown, must
    // leave the grid as it is.
    const Step steps[] = {
        {"double-click on the third cell", [&] { QTest::mouseDClick(third, Qt::LeftButton); }, third},
        {"second double-click", [&] { QTest::mouseDClick(third, Qt::LeftButton); }, nullptr},
        {"menu: alone", [&] {
             QAction* a = menuAction(third, "showCellAloneAction");
             ASSERT_NE(a, nullptr);
             EXPECT_EQ(a->text(), QStringLiteral("单独显示"));
             a->trigger();
         }, third},
        {"F11", [&] { QTest::keyClick(&dlg, Qt::Key_F11); }, nullptr},
        {"double-click on the first cell", [&] { QTest::mouseDClick(g_channels[0]->cell, Qt::LeftButton); }, g_channels[0]->cell},
        {"menu: all", [&] {
             QAction* a = menuAction(g_channels[0]->cell, "showAllCellsAction");
             ASSERT_NE(a, nullptr);
             EXPECT_EQ(a->text(), QStringLiteral("返回全部画面"));
             a->trigger();
         }, nullptr},
        {"F11 with the grid shown", [&] { QTest::keyClick(&dlg, Qt::Key_F11); }, nullptr},
    };
    for (const Step& s : steps) {
        s.act();
        // Pumping lets queued events and the relayout run before any geometry is compared.
        testenv::Pump(50);
        expectAlone(s.alone, s.what);
        ExpectEveryCameraRecordsOn(s.what);
        // Four cameras must still be recording after every step: switching views must not stop any
        // of them.
        EXPECT_EQ(dlg.RecordingCameras(), 4) << s.what;
    }
    // Alone, the cell follows the window's size.
    QTest::mouseDClick(third, Qt::LeftButton);
    // Resized while one cell is shown alone, the cell must take the area's new size rather than
    // keep the old one.
    dlg.resize(700, 560);
    testenv::Pump(100);
    EXPECT_EQ(third->geometry(), QRect(QPoint(0, 0), area->size()));
    dlg.OnCancel();
}
