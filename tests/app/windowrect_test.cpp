// The main window's size on a first start (nothing stored): it follows the number of cameras.
#include "AppTestSupport.h"
#include "app/WardexDlg.h"
#include "app/WindowRect.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

// FirstStartWindowSize takes the camera count, optional rows and columns, the height the toolbar
// and status bar add (chrome) and the available screen size. One 640 x 480 cell plus 100 gives 640
// x 580. Four cameras in 2 x 2 make 800 x 600 cells, so 800 x 700. A 1024 x 768 screen caps at
// 90%, 921 x 691. 560 x 420 is the floor, and an empty screen size applies no cap.
TEST(FirstStartWindowSize, GridOfCamerasWithinTheScreen)
{
    const QSize big(3840, 2160);
    struct Case { const char* what; int cameras, rows, cols, chrome; QSize available; QSize size; };
    const Case cases[] = {
        {"one camera: one 640 x 480 cell", 1, 0, 0, 100, big, QSize(640, 580)},
        {"no camera sized as one", 0, 0, 0, 100, big, QSize(640, 580)},
        {"two cameras side by side", 2, 0, 0, 100, big, QSize(800, 420)},
        {"four cameras 2 x 2", 4, 0, 0, 100, big, QSize(800, 700)},
        {"nine cameras 3 x 3", 9, 0, 0, 100, big, QSize(960, 820)},
        {"rows set: 4 in one row", 4, 1, 0, 100, big, QSize(1600, 420)},
        {"cols set: 4 in one column", 4, 0, 1, 100, big, QSize(560, 1300)},
        {"small screen: 90% of it", 16, 0, 0, 100, QSize(1024, 768), QSize(921, 691)},
        {"tiny screen: still room for the toolbar", 16, 0, 0, 100, QSize(320, 240), QSize(560, 420)},
        {"no screen known", 1, 0, 0, 100, QSize(), QSize(640, 580)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirstStartWindowSize(c.cameras, c.rows, c.cols, c.chrome, c.available), c.size) << c.what;
}

// The dialog's first size follows the camera count in the cleaned profile: more cameras make it
// wider, but never past the screen or the 560 x 420 floor.
TEST(FirstStartWindowSize, MainWindowOpensForItsCameras)
{
    const QSize avail = QGuiApplication::primaryScreen()->availableGeometry().size();
    auto firstSize = [](int cameras) {
        apptest::CleanProfile(cameras);
        CWardexDlg dlg({"wardex"});
        dlg.OnInitDialog();
        const QSize size = dlg.size();
        dlg.OnCancel();
        return size;
    };
    const QSize one = firstSize(1), four = firstSize(4);
    EXPECT_NE(one, QSize(708, 496));
    EXPECT_GE(one.width(), 640);
    EXPECT_GT(four.width(), one.width());
    EXPECT_LE(four.width(), std::max(560, avail.width()));
    EXPECT_LE(four.height(), std::max(420, avail.height()));
}
