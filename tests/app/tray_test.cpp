// The notification icon: a click or a double click brings the hidden window back (trays that
// only report clicks, such as StatusNotifierItem hosts, included), and its context menu runs
// the main commands with the same enabled states as the main window's menu.
#include "AppTestSupport.h"
#include "app/CommandIds.h"
#include "app/WardexDlg.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

using apptest::FakeTray;
using apptest::TrayOverride;

namespace {
// Looks an item up in the tray menu by object name: command items are named by their command id in
// decimal (as "32787"), the window item by "show". Null when there is no tray menu or no such
// item.
QAction* TrayItem(CWardexDlg& dlg, const char* name)
{
    return dlg.TrayMenu() ? dlg.TrayMenu()->findChild<QAction*>(name) : nullptr;
}
}

TEST(Tray, ClickOrDoubleClickOnTheIconBringsTheWindowBack)
{
    TrayOverride tray(FakeTray);
    apptest::CleanProfile();
    // Set before the dialog is built, so show() below leaves it hidden, as the next assertion
    // checks.
    theSettings.hide = 1;  // hidden from the start, as auto/hide does
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_FALSE(dlg.isVisible());
    QSystemTrayIcon* icon = dlg.findChild<QSystemTrayIcon*>();
    ASSERT_NE(icon, nullptr);
    struct Case { const char* what; QSystemTrayIcon::ActivationReason reason; bool restores; };
    const Case cases[] = {
        {"single click (all a StatusNotifierItem tray reports)", QSystemTrayIcon::Trigger, true},
        {"right click: the tray shows the menu", QSystemTrayIcon::Context, false},
        {"middle click", QSystemTrayIcon::MiddleClick, false},
        {"unknown", QSystemTrayIcon::Unknown, false},
        {"double click", QSystemTrayIcon::DoubleClick, true},
    };
    // Each case starts from the same hidden state: when the previous case brought the window back,
    // minimising to the tray hides it again and sets m_bKeepHidden back to 1.
    for (const Case& c : cases) {
        if (dlg.isVisible())
            dlg.OnCommand(ID_MINIMIZE_TO_TRAY);  // "最小化到托盘"
        ASSERT_FALSE(dlg.isVisible()) << c.what;
        ASSERT_EQ(dlg.m_bKeepHidden, 1) << c.what;
        emit icon->activated(c.reason);
        // Lets the activation's queued handling run before the window's state is read.
        testenv::Pump(100);
        EXPECT_EQ(dlg.isVisible(), c.restores) << c.what;
        // Only a click or a double click clears the keep-hidden flag; the other reasons leave it
        // at 1.
        EXPECT_EQ(dlg.m_bKeepHidden, c.restores ? 0 : 1) << c.what;
        EXPECT_FALSE(dlg.isMinimized()) << c.what;
    }
    dlg.OnCancel();
}

TEST(Tray, ContextMenuItemsEnabledLikeTheMainMenu)
{
    TrayOverride tray(FakeTray);
    apptest::CleanProfile();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    QSystemTrayIcon* icon = dlg.findChild<QSystemTrayIcon*>();
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(icon->contextMenu(), nullptr);
    EXPECT_EQ(icon->contextMenu(), dlg.TrayMenu());
    QStringList items;
    for (QAction* a : icon->contextMenu()->actions())
        items << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(items.join('|'), "显示主窗口|-|开始录像|停止录像|拍取照片|-|退出");

    QMenu* ops = dlg.MenuBar()->actions()[0]->menu();
    // Idle, then running, then idle again, so each enabled state is checked in both directions and
    // a state that changes only once is caught.
    for (int idle : {1, 0, 1}) {
        dlg.m_bIdle = idle;
        // Both menus refresh their enabled states on opening: the tray menu through aboutToShow,
        // the main menu through OnInitMenuPopup. Their items are then compared one by one.
        emit icon->contextMenu()->aboutToShow();
        dlg.OnInitMenuPopup(ops);
        EXPECT_TRUE(TrayItem(dlg, "show")->isEnabled());
        for (int id : {ID_START, ID_STOP, ID_TAKE_PHOTO, ID_EXIT}) {
            QAction* t = TrayItem(dlg, std::to_string(id).c_str());
            ASSERT_NE(t, nullptr) << id;
            EXPECT_EQ(t->isEnabled(), dlg.MenuAction(id)->isEnabled()) << id << " idle " << idle;
        }
        // The start item ("32787") is enabled only while idle.
        EXPECT_EQ(TrayItem(dlg, "32787")->isEnabled(), idle == 1);
    }
    dlg.OnCancel();
}

TEST(Tray, ContextMenuRunsTheCommands)
{
    TrayOverride tray(FakeTray);
    apptest::CleanProfile(1);
    std::string folder = apptest::UseTempSaveFolder();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_NE(dlg.TrayMenu(), nullptr);
    ASSERT_TRUE(apptest::WaitRunning(dlg));  // the silent start at start-up
    dlg.OnCommand(ID_STOP);
    // A run is over only when the dialog is idle and its launcher has stopped; the start item is
    // checked after both.
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.m_bIdle == 1 && !dlg.LauncherRunning(); }, 60000));
    EXPECT_TRUE(TrayItem(dlg, "32787")->isEnabled());

    dlg.OnCommand(ID_MINIMIZE_TO_TRAY);
    ASSERT_FALSE(dlg.isVisible());
    TrayItem(dlg, "show")->trigger();
    EXPECT_TRUE(testenv::WaitFor([&] { return dlg.isVisible(); }, 5000));
    EXPECT_EQ(dlg.m_bKeepHidden, 0);

    TrayItem(dlg, "32787")->trigger();  // 开始录像
    ASSERT_TRUE(apptest::WaitRunning(dlg));
    // The start item follows the run without the menu being opened.
    EXPECT_FALSE(TrayItem(dlg, "32787")->isEnabled());
    TrayItem(dlg, "32789")->trigger();  // 拍取照片
    EXPECT_TRUE(testenv::WaitFor([&] { return !apptest::FilesWithExtension(folder, ".jpg").empty(); }, 30000));
    TrayItem(dlg, "32788")->trigger();  // 停止录像
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.m_bIdle == 1 && !dlg.LauncherRunning(); }, 60000));
    EXPECT_TRUE(TrayItem(dlg, "32787")->isEnabled());
    // Stopping through the tray menu finishes every recording file it leaves in the folder.
    for (const std::string& f : apptest::Avis(folder))
        EXPECT_TRUE(apptest::Finalised(f)) << f;

    // Exit from the tray menu ends the dialog with end code 2 and hides the tray icon.
    TrayItem(dlg, "32801")->trigger();  // 退出
    EXPECT_TRUE(testenv::WaitFor([&] { return dlg.Ended(); }, 30000));
    EXPECT_EQ(dlg.EndCode(), 2);
    EXPECT_FALSE(dlg.TrayIconVisible());
}
