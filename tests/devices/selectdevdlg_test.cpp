/*
 * Tests the camera selection dialog against fake camera folders and a fresh settings home. It
 * covers the size text parser and the task argument check on their own, then the dialog's rows
 * (names, stored sizes, ticks), what OK, Cancel and Escape leave in m_deviceList, and the mouse
 * rules on the list. Each dialog test resets settings with FreshHome, stores per-camera sizes with
 * SetCameraSize and sets the number of demo cameras before SetArguments and SetCameraFolder.
 * RunDialog runs its callback only while the dialog is shown, and the callback closes it with a
 * button or key. Entries in m_deviceList come in row order, with deviceIndex equal to the row.
 */
#include "settings/SettingsStore.h"
#include "devices/SelectDevDlg.h"
#include "SelectDevDlgTestSupport.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace selectdev;
using testenv::DemoCameras;

// The table shows the parsing rules. Text is split at the first lowercase x, and each side is read
// as a leading signed integer after whitespace. A side that is missing, not numeric or zero falls
// back on its own to 640 for width or 480 for height. Negative values stay, and values out of
// range clamp to the int limits. For example, "0x720" gives 640x720, "12a4x7b" reads 12 and 7, and
// "- 5" fails because the sign must touch the digits.
TEST(CSelectDevDlg, ParseSizeTextTable)
{
    struct Case {
        const char* text;
        int width, height;
    } cases[] = {
        {"1280x720", 1280, 720},
        {"640x480", 640, 480},
        {" 800 x 600 ", 800, 600},
        {"\t800\tx\t600\t", 800, 600},
        {"1280X720", 640, 480},  // a capital X is no separator
        {"x", 640, 480},
        {"0x0", 640, 480},
        {"0x720", 640, 720},
        {"1280x0", 1280, 480},
        {"abcx480", 640, 480},
        {"-5x480", -5, 480},
        {"+320x+240", 320, 240},
        {"", 640, 480},
        {"1280", 640, 480},       // no x at all
        {"320x240x3", 320, 240},  // split at the first x; the right part reads "240"
        {"1280px x 720", 1280, 480},  // the first x is the one in "px"
        {"12a4x7b", 12, 7},
        {"- 5x480", 640, 480},
        {"99999999999x480", 2147483647, 480},
        {"-99999999999x480", -2147483647 - 1, 480},
    };
    for (const auto& c : cases) {
        // Starting both outputs at 1 proves that ParseSizeText writes each of them in every case,
        // defaults included.
        int w = 1, h = 1;
        CSelectDevDlg::ParseSizeText(c.text, w, h);
        EXPECT_EQ(w, c.width) << '"' << c.text << '"';
        EXPECT_EQ(h, c.height) << '"' << c.text << '"';
    }
}

// Only the second argument counts. It must match task whole, in any letter case; later arguments
// are ignored, and a program path of task alone gives false.
TEST(CSelectDevDlg, IsTaskArgumentTable)
{
    struct Case {
        QStringList args;
        bool expected;
    } cases[] = {
        {{"wardex", "task"}, true},
        {{"wardex", "TASK"}, true},
        {{"wardex", "TaSk"}, true},
        {{"wardex", "task", "more"}, true},
        {{"wardex", "/task"}, false},
        {{"wardex", "tasks"}, false},
        {{"wardex", " task"}, false},
        {{"wardex", "/auto", "task"}, false},
        {{"wardex"}, false},
        {{}, false},
        {{"task"}, false},  // the program path itself does not count
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSelectDevDlg::IsTaskArgument(c.args), c.expected) << c.args.join(' ').toStdString();
}

TEST(CSelectDevDlg, ListsEveryCameraTickedWithNameNumberAndSize)
{
    testenv::FreshHome();
    // Camera 1 gets a clean size and camera 2 unparsable text. Column 2 shows the stored text as
    // it stands, so "garbage" appears unparsed, while cameras with nothing stored show 640x480.
    SetCameraSize(1, "1280x720");
    SetCameraSize(2, "garbage");
    // One demo camera follows the three folder cameras as row 4.
    DemoCameras one("1");
    // Two equal names and one empty name: each row gains " #" and its 1-based row number, and the
    // empty name is replaced by a placeholder.
    auto [dir, probe] = FakeCameras({"USB Camera", "USB Camera", ""});

    CSelectDevDlg dlg;
    dlg.SetArguments(kNoTask);
    dlg.SetCameraFolder(dir, probe);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("请选择视频设备"));
    EXPECT_EQ(dlg.objectName(), "104");
    EXPECT_EQ(Button(dlg, 1)->text(), QStringLiteral("确定"));
    EXPECT_TRUE(Button(dlg, 1)->isDefault());
    EXPECT_EQ(Button(dlg, 2)->text(), QStringLiteral("取消"));

    int rc = RunDialog(dlg, [&] {
        QTreeWidget* list = List(dlg);
        ASSERT_NE(list, nullptr);
        QTreeWidgetItem* header = list->headerItem();
        EXPECT_EQ(header->text(0), QStringLiteral("摄像头列表"));
        EXPECT_EQ(header->text(1), QStringLiteral("设置摄像头属性"));
        EXPECT_EQ(header->text(2), QStringLiteral("摄像头属性"));
        // Columns 0 and 1 are fixed at 140 and 100 px. Column 2 takes the rest of the viewport
        // (width minus 240), with one pixel allowed for rounding.
        EXPECT_EQ(list->columnWidth(0), 140);
        EXPECT_EQ(list->columnWidth(1), 100);
        EXPECT_GE(list->columnWidth(2), list->viewport()->width() - 240 - 1);

        const char* names[] = {"USB Camera #1", "USB Camera #2", "未命名摄像头 #3", "演示摄像头 #4"};
        const char* sizes[] = {"640x480", "1280x720", "garbage", "640x480"};
        ASSERT_EQ(list->topLevelItemCount(), 4);
        for (int i = 0; i < 4; ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            EXPECT_EQ(item->text(0), QString::fromUtf8(names[i]));
            EXPECT_EQ(item->text(1), QStringLiteral("点击设置属性"));
            EXPECT_EQ(item->text(2), QString::fromUtf8(sizes[i]));
            EXPECT_EQ(item->checkState(0), Qt::Checked);
            // Only the column 1 text is drawn in (0, 0, 128); the other columns stay black.
            EXPECT_EQ(item->foreground(1).color(), QColor(0, 0, 128));
            EXPECT_EQ(item->foreground(0).color(), QColor(0, 0, 0));
            EXPECT_EQ(item->foreground(2).color(), QColor(0, 0, 0));
        }
        Button(dlg, 2)->click();
    });
    EXPECT_EQ(rc, QDialog::Rejected);
}

TEST(CSelectDevDlg, OkTurnsTheTickedRowsIntoTheList)
{
    testenv::FreshHome();
    // Index 0 parses cleanly and index 2's spaced text reads as 800x600. Index 3's capital X falls
    // back to 640x480 when OK builds the entries.
    SetCameraSize(0, "320x240");
    SetCameraSize(2, " 800 x 600 ");
    SetCameraSize(3, "1280X720");
    // With no demo cameras, the four folder cameras are the only rows.
    DemoCameras none(nullptr);
    // Names with place markers of their own show as they are.
    auto [dir, probe] = FakeCameras({"Cam %1 100%", "Cam B", "Cam C", "%2%1 D"});

    CSelectDevDlg dlg;
    dlg.SetArguments(kNoTask);
    dlg.SetCameraFolder(dir, probe);
    // A stale entry pushed before OK is gone afterwards, because OK rebuilds the list from the
    // ticked rows rather than appending to it.
    dlg.m_deviceList.push_back(DeviceEntry{9, 1, 1, "stale"});
    int rc = RunDialog(dlg, [&] {
        QTreeWidget* list = List(dlg);
        ASSERT_EQ(list->topLevelItemCount(), 4);
        Click(list->viewport(), CheckBoxRect(list, 1).center());  // untick B on its box
        ASSERT_FALSE(Checked(list, 1));
        Button(dlg, 1)->click();
    });
    ASSERT_EQ(rc, QDialog::Accepted);
    // Rows 0, 2 and 3 stay ticked and give three entries. Each name keeps its % markers and gains
    // only " #" and the row number.
    ASSERT_EQ(dlg.m_deviceList.size(), 3u);
    struct Expect {
        int index;
        const char* name;
        int w, h;
    } expected[] = {{0, "Cam %1 100% #1", 320, 240}, {2, "Cam C #3", 800, 600}, {3, "%2%1 D #4", 640, 480}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(dlg.m_deviceList[i].deviceIndex, expected[i].index);
        EXPECT_EQ(dlg.m_deviceList[i].name, expected[i].name);
        EXPECT_EQ(dlg.m_deviceList[i].width, expected[i].w);
        EXPECT_EQ(dlg.m_deviceList[i].height, expected[i].h);
    }
}

TEST(CSelectDevDlg, AllUntickedKeepsTheDialogOpenAndSaysWhy)
{
    testenv::FreshHome();
    // Three demo cameras and an empty folder give three rows.
    DemoCameras three("3");
    auto [dir, probe] = FakeCameras({});
    CSelectDevDlg dlg;
    dlg.SetArguments(kNoTask);
    dlg.SetCameraFolder(dir, probe);
    // This entry does not survive: the accepted OK replaces it with the single ticked row, index
    // 1.
    dlg.m_deviceList.push_back(DeviceEntry{7, 1, 2, "kept"});
    bool stayedOpen = false;
    QString hint;
    int rc = RunDialog(dlg, [&] {
        QTreeWidget* list = List(dlg);
        ASSERT_EQ(list->topLevelItemCount(), 3);
        for (int i = 0; i < 3; ++i)
            Click(list->viewport(), OnCellText(list, i, 0));
        for (int i = 0; i < 3; ++i)
            ASSERT_FALSE(Checked(list, i));
        Button(dlg, 1)->click();
        // Read right after the click: a refused OK leaves the dialog visible and writes the reason
        // into the hint label.
        stayedOpen = dlg.isVisible();
        hint = dlg.HintLabel()->text();
        // One camera ticked again: OK now takes it, and the hint is gone.
        Click(list->viewport(), OnCellText(list, 1, 0));
        Button(dlg, 1)->click();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(hint.contains(QStringLiteral("没有勾选任何摄像头"))) << hint.toStdString();
    EXPECT_EQ(rc, QDialog::Accepted);
    ASSERT_EQ(dlg.m_deviceList.size(), 1u);
    EXPECT_EQ(dlg.m_deviceList[0].deviceIndex, 1);
    EXPECT_TRUE(dlg.HintLabel()->text().isEmpty());
}

TEST(CSelectDevDlg, CancelLeavesTheListAsItWas)
{
    testenv::FreshHome();
    DemoCameras two("2");
    auto [dir, probe] = FakeCameras({});
    // Way 0 uses the Cancel button and way 1 the Escape key. Both give Rejected and leave the
    // pre-filled entry as it was.
    for (int way = 0; way < 2; ++way) {
        CSelectDevDlg dlg;
        dlg.SetArguments(kNoTask);
        dlg.SetCameraFolder(dir, probe);
        dlg.m_deviceList.push_back(DeviceEntry{7, 1, 2, "kept"});
        int rc = RunDialog(dlg, [&] {
            if (way == 0) {
                Button(dlg, 2)->click();
            } else {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&dlg, &esc);
            }
        });
        EXPECT_EQ(rc, QDialog::Rejected);
        ASSERT_EQ(dlg.m_deviceList.size(), 1u);
        EXPECT_EQ(dlg.m_deviceList[0].name, "kept");
    }
}

TEST(CSelectDevDlg, NoCamerasGivesAnEmptyListBothWays)
{
    testenv::FreshHome();
    DemoCameras none(nullptr);
    auto [dir, probe] = FakeCameras({});
    CSelectDevDlg dlg;
    dlg.SetArguments(kNoTask);
    dlg.SetCameraFolder(dir, probe);
    int rc = RunDialog(dlg, [&] {
        EXPECT_EQ(List(dlg)->topLevelItemCount(), 0);
        // With no rows, OK is accepted and gives an empty list; the nothing-ticked refusal does
        // not stop it.
        Button(dlg, 1)->click();
    });
    EXPECT_EQ(rc, QDialog::Accepted);
    EXPECT_TRUE(dlg.m_deviceList.empty());
    // CollectAllDevices clears a non-empty list first, so with no cameras it returns 0 and leaves
    // the list empty.
    dlg.m_deviceList.push_back(DeviceEntry{});
    EXPECT_EQ(dlg.CollectAllDevices(), 0);
    EXPECT_TRUE(dlg.m_deviceList.empty());
}

TEST(CSelectDevDlg, TaskArgumentConfirmsTheDialogByItself)
{
    testenv::FreshHome();
    DemoCameras two("2");
    // One folder camera plus two demo cameras give three entries. The demo names carry their
    // overall row number, such as #3.
    auto [dir, probe] = FakeCameras({"Cam"});
    struct Case {
        QStringList args;
        bool confirms;
    } cases[] = {
        {{"wardex", "task"}, true},
        {{"wardex", "TASK"}, true},
        {{"wardex", "tAsK"}, true},
        {{"wardex", "/task"}, false},
        {{"wardex"}, false},
    };
    for (const auto& c : cases) {
        CSelectDevDlg dlg;
        dlg.SetArguments(c.args);
        dlg.SetCameraFolder(dir, probe);
        bool wasShown = false;
        // With a task argument the callback never runs and the dialog accepts every camera by
        // itself. Without one the callback closes nothing, and the expected result is Rejected
        // with an empty list.
        int rc = RunDialog(dlg, [&] { wasShown = true; });
        std::string label = c.args.join(' ').toStdString();
        EXPECT_EQ(wasShown, !c.confirms) << label;
        if (c.confirms) {
            EXPECT_EQ(rc, QDialog::Accepted) << label;
            ASSERT_EQ(dlg.m_deviceList.size(), 3u) << label;
            EXPECT_EQ(dlg.m_deviceList[0].name, "Cam #1");
            EXPECT_EQ(dlg.m_deviceList[2].name, "演示摄像头 #3");
        } else {
            EXPECT_EQ(rc, QDialog::Rejected) << label;
            EXPECT_TRUE(dlg.m_deviceList.empty()) << label;
        }
    }
}

TEST(CSelectDevDlg, ClickRulesOnTheList)
{
    testenv::FreshHome();
    DemoCameras none(nullptr);
    auto [dir, probe] = FakeCameras({"Cam A", "Cam B"});
    CSelectDevDlg dlg;
    dlg.SetArguments(kNoTask);
    dlg.SetCameraFolder(dir, probe);
    RunDialog(dlg, [&] {
        QTreeWidget* list = List(dlg);
        QWidget* vp = list->viewport();
        ASSERT_EQ(list->topLevelItemCount(), 2);

        // Row text in column 0: exactly one flip per click.
        Click(vp, OnCellText(list, 0, 0));
        EXPECT_FALSE(Checked(list, 0));
        EXPECT_TRUE(Checked(list, 1));
        Click(vp, OnCellText(list, 0, 0));
        EXPECT_TRUE(Checked(list, 0));

        // The box itself: exactly one flip per click.
        QRect box = CheckBoxRect(list, 1);
        ASSERT_TRUE(box.isValid());
        Click(vp, box.center());
        EXPECT_FALSE(Checked(list, 1));
        Click(vp, box.center());
        EXPECT_TRUE(Checked(list, 1));
        EXPECT_TRUE(Checked(list, 0));

        // Columns 1 and 2 leave the tick alone (column 1 opens the size chooser, cancelled here).
        for (int column : {1, 2})
            for (int row : {0, 1}) {
                bool chooserOpened = false;
                // The handler rejects the size chooser that a column 1 click opens, so the click
                // returns and the tick can be checked unchanged.
                if (column == 1)
                    OnNextSizeChooser([&](CCameraSizeDlg* c) { chooserOpened = true; c->reject(); });
                Click(vp, OnCellText(list, row, column));
                EXPECT_TRUE(Checked(list, row)) << row << "," << column;
                EXPECT_EQ(chooserOpened, column == 1) << row << "," << column;
            }

        // Below the last row nothing changes.
        QRect last = list->visualRect(list->model()->index(1, 0));
        // The point 10 px below row 1 must lie inside the viewport, or the empty-area clicks would
        // test nothing.
        ASSERT_LT(last.bottom() + 10, vp->height());
        Click(vp, QPoint(OnCellText(list, 1, 0).x(), last.bottom() + 10));
        Click(vp, QPoint(box.center().x(), last.bottom() + 10));
        EXPECT_TRUE(Checked(list, 0));
        EXPECT_TRUE(Checked(list, 1));

        // A flip on one row never touches the other.
        Click(vp, OnCellText(list, 1, 0));
        EXPECT_TRUE(Checked(list, 0));
        EXPECT_FALSE(Checked(list, 1));
        // Only row 0 is ticked here, so OK gives one entry with index 0.
        Button(dlg, 1)->click();
    });
    ASSERT_EQ(dlg.m_deviceList.size(), 1u);
    EXPECT_EQ(dlg.m_deviceList[0].deviceIndex, 0);
}

TEST(CSelectDevDlg, CollectAllDevicesTakesEveryCameraWithoutNames)
{
    testenv::FreshHome();
    SetCameraSize(0, "1920x1080");
    SetCameraSize(2, "0x0");
    DemoCameras two("2");
    auto [dir, probe] = FakeCameras({"Cam A"});
    CSelectDevDlg dlg;
    // No SetArguments and no showing: CollectAllDevices works on the hidden dialog. It replaces
    // the stale entry with every camera, gives empty names and returns the count, 3. Sizes come
    // from settings, and a stored "0x0" falls back to 640x480.
    dlg.SetCameraFolder(dir, probe);
    dlg.m_deviceList.push_back(DeviceEntry{5, 1, 1, "stale"});
    ASSERT_EQ(dlg.CollectAllDevices(), 3);
    ASSERT_EQ(dlg.m_deviceList.size(), 3u);
    const int sizes[3][2] = {{1920, 1080}, {640, 480}, {640, 480}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dlg.m_deviceList[i].deviceIndex, i);
        EXPECT_TRUE(dlg.m_deviceList[i].name.empty());
        EXPECT_EQ(dlg.m_deviceList[i].width, sizes[i][0]);
        EXPECT_EQ(dlg.m_deviceList[i].height, sizes[i][1]);
    }
    EXPECT_FALSE(dlg.isVisible());
}

TEST(CSelectDevDlg, ReadSizeTextUsesTheCameraSection)
{
    testenv::FreshHome();
    // ReadSizeText returns the text stored for one camera index and "640x480" when none is stored.
    // Storing for 11 leaves index 1 at the default.
    EXPECT_EQ(CSelectDevDlg::ReadSizeText(0), "640x480");
    SetCameraSize(11, "1024x768");
    EXPECT_EQ(CSelectDevDlg::ReadSizeText(11), "1024x768");
    EXPECT_EQ(CSelectDevDlg::ReadSizeText(1), "640x480");
}

// Four demo cameras on the real device folder: four rows "演示摄像头 #1" to "#4", and OK gives
// four 640x480 entries. With WARDEX_SCREENSHOT_DIR set the dialog is saved there as a picture.
TEST(CSelectDevDlg, FourDemoCamerasOnTheRealFolder)
{
    testenv::FreshHome();
    DemoCameras four("4");
    // Without SetCameraFolder the dialog reads the real device folder. The count of real cameras
    // is the CCameraDS total less the four demo ones, and the demo rows follow them, numbered real
    // + i + 1.
    int real = CCameraDS().CountDevices() - 4;
    CSelectDevDlg dlg;
    dlg.SetArguments(kNoTask);
    int rc = RunDialog(dlg, [&] {
        QTreeWidget* list = List(dlg);
        ASSERT_EQ(list->topLevelItemCount(), real + 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(list->topLevelItem(real + i)->text(0), QStringLiteral("演示摄像头 #%1").arg(real + i + 1));
        // A picture of the dialog is saved only when this variable is set.
        if (const char* shots = std::getenv("WARDEX_SCREENSHOT_DIR"))
            dlg.grab().save(QString::fromLocal8Bit(shots) + "/select-devices.png");
        Button(dlg, 1)->click();
    });
    ASSERT_EQ(rc, QDialog::Accepted);
    ASSERT_EQ(dlg.m_deviceList.size(), static_cast<size_t>(real + 4));
    for (int i = real; i < real + 4; ++i) {
        EXPECT_EQ(dlg.m_deviceList[i].deviceIndex, i);
        EXPECT_EQ(dlg.m_deviceList[i].width, 640);
        EXPECT_EQ(dlg.m_deviceList[i].height, 480);
    }
}
