#include "devices/CameraSizeDlg.h"
#include "devices/SelectDevDlg.h"
#include "SelectDevDlgTestSupport.h"
#include "settings/NetCameraList.h"
#include "settings/SettingsStore.h"
#include "support/TestEnv.h"

#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

using namespace selectdev;
using testenv::DemoCameras;

TEST(CCameraSizeDlg, OpenedFromThePropertiesLinkAndStoredPerCamera)
{
    testenv::FreshHome();
    theSettings.Load();
    DemoCameras one("1");
    auto [dir, probe] = FakeCameras({"Cam A"});
    ASSERT_TRUE(NetCameraList::Save(theSettings, {{"Door", "rtsp://doorman:opensesame@10.1.1.9/live"}}));
    SetCameraSize(1, "1920x1080");
    std::vector<std::string> asked;
    CSelectDevDlg dlg;
    dlg.SetArguments(kNoTask);
    dlg.SetCameraFolder(dir, probe);
    dlg.SetFrameSizeLister([&](const std::string& node) {
        asked.push_back(node);
        return std::vector<cv::Size>{{320, 240}, {640, 480}, {1280, 720}};
    });
    const int rc = RunDialog(dlg, [&] {
        QTreeWidget* list = List(dlg);
        QWidget* vp = list->viewport();
        ASSERT_EQ(list->topLevelItemCount(), 3);
        EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("Door #2"));
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c) {
                EXPECT_FALSE(list->topLevelItem(row)->text(c).contains("doorman"));
                EXPECT_FALSE(list->topLevelItem(row)->text(c).contains("opensesame"));
            }

        // A V4L2 camera: the sizes it reports, nothing else.
        QStringList offered;
        bool editable = true;
        OnNextSizeChooser([&](CCameraSizeDlg* c) {
            EXPECT_TRUE(c->windowTitle().contains(QStringLiteral("设置摄像头属性")));
            QComboBox* box = SizeBox(c);
            editable = box->isEditable();
            for (int i = 0; i < box->count(); ++i)
                offered << box->itemText(i);
            EXPECT_EQ(box->currentText(), QStringLiteral("640x480"));  // the current size
            box->setCurrentIndex(2);
            ClickButton(c, CCameraSizeDlg::IDC_OK);
        });
        Click(vp, OnCellText(list, 0, 1));
        EXPECT_FALSE(editable);
        EXPECT_EQ(offered, QStringList({"320x240", "640x480", "1280x720"}));
        EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("1280x720"));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], dir + "/video0");

        // A network camera sends the size set in the camera: nothing to choose, no chooser.
        EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("无需设置"));
        EXPECT_EQ(list->topLevelItem(1)->text(2), QStringLiteral("由摄像头决定"));
        bool networkChooser = false;
        {
            QObject guard;  // a chooser that opened after all is closed, so the test goes on
            QTimer::singleShot(3000, &guard, [&] {
                if (auto* c = qobject_cast<CCameraSizeDlg*>(QApplication::activeModalWidget())) {
                    networkChooser = true;
                    c->reject();
                }
            });
            Click(vp, OnCellText(list, 1, 1));
        }
        EXPECT_FALSE(networkChooser);
        EXPECT_EQ(list->topLevelItem(1)->text(2), QStringLiteral("由摄像头决定"));

        // Cancelled: nothing changes.
        OnNextSizeChooser([&](CCameraSizeDlg* c) {
            SizeBox(c)->setEditText(QStringLiteral("320x240"));
            ClickButton(c, CCameraSizeDlg::IDC_CANCEL);
        });
        Click(vp, OnCellText(list, 2, 1));
        EXPECT_EQ(list->topLevelItem(2)->text(2), QStringLiteral("640x480"));
        EXPECT_EQ(asked.size(), 1u);  // only V4L2 cameras are asked for their sizes
        for (int row = 0; row < 3; ++row)
            EXPECT_TRUE(Checked(list, row));
        Button(dlg, 1)->click();
    });
    ASSERT_EQ(rc, QDialog::Accepted);
    EXPECT_EQ(theSettings.GetString("camera", "size0"), "1280x720");
    EXPECT_EQ(theSettings.GetString("camera", "size1"), "1920x1080");  // untouched
    EXPECT_EQ(theSettings.GetString("camera", "size2", "none"), "none");
    ASSERT_EQ(dlg.m_deviceList.size(), 3u);
    EXPECT_EQ(dlg.m_deviceList[0].width, 1280);
    EXPECT_EQ(dlg.m_deviceList[0].height, 720);
    EXPECT_EQ(dlg.m_deviceList[1].name, "Door #2");
    // A new dialog shows the stored sizes.
    CSelectDevDlg again;
    again.SetArguments(kNoTask);
    again.SetCameraFolder(dir, probe);
    RunDialog(again, [&] {
        EXPECT_EQ(List(again)->topLevelItem(0)->text(2), QStringLiteral("1280x720"));
        EXPECT_EQ(List(again)->topLevelItem(1)->text(2), QStringLiteral("由摄像头决定"));
    });
}
