/*
 * Exercises the main dialog CWardexDlg end to end. Most tests clean the profile, build the dialog
 * from a command line, run OnInitDialog and close with OnCancel, which also stores the window
 * rectangle. They check the menu, toolbar and status bar contents and the preview layout between
 * toolbar and status bar. They also cover restoring and centring a stored window rectangle,
 * keep-on-top, starting hidden with or without a notification area, the save-folder fallback and
 * the delete switch. theSettings is shared global state, so CleanProfile has to run before a
 * dialog is built. TrayOverride swaps in a fake tray, or none, for its scope.
 */
#include "AppTestSupport.h"
#include "media/EventStore.h"
#include "app/CommandIds.h"
#include "app/WardexDlg.h"
#include "app/WindowRect.h"
#include "platform/ThreadStart.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <filesystem>
#include <fstream>
#include <QFontMetrics>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

using apptest::FakeTray;
using apptest::NoTray;
using apptest::TrayOverride;

namespace fs = std::filesystem;

TEST(WardexDlg, MenuToolbarAndStatusBar)
{
    // CleanProfile leaves no save path stored, so the folder checked further down is the default
    // one that start-up creates.
    apptest::CleanProfile();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.windowTitle(), "Wardex");

    // The menu bar holds exactly three popups, each text carrying an '&' mnemonic.
    QList<QAction*> popups = dlg.MenuBar()->actions();
    ASSERT_EQ(popups.size(), 3);
    EXPECT_EQ(popups[0]->text(), "操作(&O)");
    EXPECT_EQ(popups[1]->text(), "设置(&S)");
    EXPECT_EQ(popups[2]->text(), "帮助(&H)");
    QStringList ops;
    // Separators are written as "-" and other items as objectName=text. The object name is the
    // command id as a number, so one joined string checks order, ids and texts together.
    for (QAction* a : popups[0]->menu()->actions())
        ops << (a->isSeparator() ? QString("-") : a->objectName() + "=" + a->text());
    EXPECT_EQ(ops.join('|'), "32787=开始监控录像|32788=停止监控录像|32789=拍取照片|-|32790=打开录像文件夹|32805=录像回放|"
                             "32791=窗口置顶|-|32802=最小化到托盘|32801=退出");
    // The options item's text carries exactly 15 trailing spaces, and the comparison pins that
    // padding.
    EXPECT_EQ(dlg.MenuAction(ID_OPTIONS)->text(), "选项" + QString(15, ' '));
    EXPECT_EQ(dlg.MenuAction(ID_VIEW_HELP)->text(), "查看帮助文件");
    EXPECT_EQ(dlg.MenuAction(ID_VISIT_BLOG)->text(), "访问官方博客");
    EXPECT_EQ(dlg.MenuAction(ID_FEEDBACK)->text(), "反馈留言");
    // MenuAction only finds items placed in the menus, so the update command, which exists only on
    // the toolbar, gives null.
    EXPECT_EQ(dlg.MenuAction(ID_CHECK_UPDATE), nullptr);  // toolbar only

    QStringList buttons;
    for (QAction* a : dlg.ToolBar()->actions()) {
        buttons << a->objectName() + "=" + a->text();
        // Every toolbar button needs an icon that renders at the 32 x 32 toolbar icon size.
        EXPECT_FALSE(a->icon().pixmap(32, 32).isNull());
    }
    EXPECT_EQ(buttons.join('|'), "32787=开始录像|32788=停止录像|32789=拍取照片|32805=录像回放|32792=选项设置|32803=更新软件|32804=查看帮助");
    EXPECT_EQ(dlg.ToolBar()->iconSize(), QSize(32, 32));
    // The 60-pixel toolbar height is what the layout test below relies on when it expects the
    // preview to start at y = 60.
    EXPECT_EQ(dlg.ToolBar()->height(), 60);

    ASSERT_EQ(dlg.StatusBar()->PaneCount(), 4);  // two panes of texts, the recording state, the free space
    // At least 150 pixels, and as wide as the text that goes there first.
    EXPECT_GE(dlg.StatusBar()->Pane(0)->width(), 150);
    // The pane's width is measured against the font of the pane itself, so a wider font must widen
    // the pane too.
    EXPECT_GE(dlg.StatusBar()->Pane(0)->width(),
              QFontMetrics(dlg.StatusBar()->Pane(0)->font()).horizontalAdvance(dlg.StatusBar()->GetText(0)));
    EXPECT_EQ(dlg.StatusBar()->GetText(0), "正在检查是否有最新版本……");
    // Once initialised, the global g_pStatusBar must point at this dialog's own status bar.
    EXPECT_EQ(g_pStatusBar, dlg.StatusBar());

    // Start-up folder check: the default folder is created, stored and used by the first run.
    std::string folder = SettingsStore::GetProgramFolder() + "监控录像/";
    // With no path stored, the start-up check settles on the default folder below the program
    // folder. The dialog's folder, the profile entry, the cached savepath and the status bar text
    // must all name it.
    EXPECT_EQ(dlg.m_strSaveFolder, folder);
    EXPECT_EQ(theSettings.GetString("main", "savepath"), folder);
    EXPECT_EQ(theSettings.savepath, folder);
    EXPECT_EQ(dlg.StatusBar()->GetText(1), "视频保存文件夹：" + QString::fromStdString(folder));
    // The preview is identified by its control id, 1023, used as its object name.
    EXPECT_EQ(dlg.Preview()->objectName(), "1023");
    dlg.OnCancel();
}

// For three window sizes, the toolbar must span the top 60 rows of the client area and the status
// bar its bottom at full width. The preview must take every row between them.
TEST(WardexDlg, PreviewFillsSpaceBetweenToolbarAndStatusBar)
{
    apptest::CleanProfile();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    for (QSize s : {QSize(900, 700), QSize(640, 520), QSize(1200, 900)}) {
        dlg.resize(s);
        // processEvents lets the resize reach the layout before any geometry is read.
        QApplication::processEvents();
        QRect client = dlg.ClientArea()->rect();
        QRect tb = dlg.ToolBar()->geometry(), sb = dlg.StatusBar()->geometry(), pv = dlg.Preview()->geometry();
        EXPECT_EQ(tb, QRect(0, 0, client.width(), 60));
        EXPECT_EQ(sb.bottom(), client.bottom());
        EXPECT_EQ(sb.width(), client.width());
        // A QRect built from two points includes both corners. The preview therefore ends one row
        // above the status bar's top and at column width - 1, e.g. column 899 for a client 900
        // wide.
        EXPECT_EQ(pv, QRect(QPoint(0, 60), QPoint(client.width() - 1, sb.top() - 1)));
    }
    dlg.OnCancel();
}

// StoredWindowSize turns a stored left/top/right/bottom into a size, or into nothing when the
// rectangle cannot be a window.
TEST(WardexDlg, StoredWindowSizeWithoutOverflow)
{
    constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    struct Case { int left, top, right, bottom; std::optional<QSize> size; };
    // Valid cases give right - left by bottom - top, e.g. 900 - 100 = 800 and 700 - 50 = 650,
    // wherever the rectangle lies. A width must exceed 500. Differences must not overflow int:
    // 2^31 is one past the largest int. QWIDGETSIZE_MAX on both axes is the largest size accepted,
    // and starting at -1 makes it one too wide.
    const Case cases[] = {
        {100, 50, 900, 700, QSize(800, 650)},
        {-3000, -3000, -2200, -2350, QSize(800, 650)},
        {100, 100, 600, 800, std::nullopt},          // 500 wide: not more than 500
        {0, 0, 0, 0, std::nullopt},
        {1, 1, kMin, kMin, std::nullopt},            // right far left of left
        {kMax - 100, kMax - 100, kMin + 700, kMin + 700, std::nullopt},  // wraps to 801 in int
        {kMin, kMin, kMax, kMax, std::nullopt},      // 2^32 - 1: no window is that large
        {-1073741824, -1073741824, 1073741824, 1073741824, std::nullopt},
        {0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX, QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)},
        {-1, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<QSize> got = StoredWindowSize(c.left, c.top, c.right, c.bottom);
        // The streamed values name the rectangle of any failing case.
        EXPECT_EQ(got.has_value(), c.size.has_value()) << c.left << " " << c.top << " " << c.right << " " << c.bottom;
        // Sizes are compared only when both have one; a mismatch in presence has already failed
        // above.
        if (got && c.size) {
            EXPECT_EQ(*got, *c.size);
        }
    }
}

// Builds the dialog on each stored rectangle and checks the size it opens with. Whether or not
// that size is kept, the window must be centred on the primary screen's available area.
TEST(WardexDlg, WindowRectangleRestoreAndCentring)
{
    constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case { const char* what; bool stored; int left, top, right, bottom; bool kept; };
    const Case cases[] = {
        {"800 x 650", true, 100, 50, 900, 700, true},
        {"off-screen: size kept, centred", true, -3000, -3000, -2200, -2350, true},
        {"500 wide: not more than 500", true, 100, 100, 600, 800, false},
        {"none stored", false, 0, 0, 0, 0, false},
        {"right - left overflows to 801", true, kMax - 100, kMax - 100, kMin + 700, kMin + 700, false},
        {"right - left overflows to the largest int", true, 1, 1, kMin, kMin, false},
        {"wider than any window", true, kMin, kMin, kMax, kMax, false},
    };
    // templateSize is what the dialog opens with when nothing is stored; every rejected rectangle
    // must fall back to exactly this size.
    QSize templateSize;  // nothing stored
    {
        apptest::CleanProfile();
        CWardexDlg templ({"wardex"});
        templ.OnInitDialog();
        templateSize = templ.size();
        templ.OnCancel();
    }
    for (const Case& c : cases) {
        apptest::CleanProfile();
        // Only the four window keys are written; the "none stored" case keeps the cleaned profile
        // as it is.
        if (c.stored) {
            theSettings.SetInt("window", "left", c.left);
            theSettings.SetInt("window", "top", c.top);
            theSettings.SetInt("window", "right", c.right);
            theSettings.SetInt("window", "bottom", c.bottom);
        }
        CWardexDlg dlg({"wardex"});
        dlg.OnInitDialog();
        // c.right - c.left is computed only for kept cases, whose differences are small and cannot
        // overflow.
        if (c.kept)
            EXPECT_EQ(dlg.size(), QSize(c.right - c.left, c.bottom - c.top)) << c.what;
        else
            EXPECT_EQ(dlg.size(), templateSize) << c.what;
        // Up to one pixel off is allowed on each axis for the integer rounding of the two centres.
        EXPECT_LE(std::abs(dlg.geometry().center().x() - avail.center().x()), 1) << c.what;
        EXPECT_LE(std::abs(dlg.geometry().center().y() - avail.center().y()), 1) << c.what;
        // Exit stores the rectangle in use.
        dlg.OnCancel();
        // After OnCancel the stored width and height must equal the dialog's, so a rejected
        // rectangle is replaced by the one in use.
        EXPECT_EQ(theSettings.GetInt("window", "right", 0) - theSettings.GetInt("window", "left", 0), dlg.width());
        EXPECT_EQ(theSettings.GetInt("window", "bottom", 0) - theSettings.GetInt("window", "top", 0), dlg.height());
    }
}

// A topmost setting of 1 applies the stay-on-top flag at start. ID_TOPMOST toggles the flag and
// writes both the profile entry and the cached value, while the item text follows through the
// update handlers.
TEST(WardexDlg, KeepOnTopAtStartAndToggle)
{
    apptest::CleanProfile();
    // Only the cached value is set, not the profile, and that is enough for the flag to be applied
    // at init.
    theSettings.topmost = 1;
    {
        CWardexDlg dlg({"wardex"});
        dlg.OnInitDialog();
        EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
        dlg.OnCancel();
    }
    apptest::CleanProfile();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    // Shown first, because changing window flags in Qt hides a widget; the test checks the dialog
    // stays visible after the toggle.
    dlg.show();
    QAction* item = dlg.MenuAction(ID_TOPMOST);
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    dlg.OnCommand(ID_TOPMOST);
    // OnUpdateTopMost sets the item text from the current state, which the text check below
    // depends on.
    dlg.OnUpdateTopMost(item);
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(theSettings.GetInt("main", "topmost", 0), 1);
    EXPECT_EQ(theSettings.topmost, 1);
    EXPECT_EQ(item->text(), "取消窗口置顶");
    dlg.OnCommand(ID_TOPMOST);
    // The menu's update pass sets the text when the menu opens.
    dlg.OnInitMenuPopup(dlg.MenuBar()->actions()[0]->menu());
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(theSettings.GetInt("main", "topmost", 1), 0);
    EXPECT_EQ(theSettings.topmost, 0);
    EXPECT_EQ(item->text(), "窗口置顶");
    dlg.OnCancel();
}

// With the hide setting on and a tray present, the dialog stays hidden against every show call
// until the tray icon is double clicked. The double click also clears m_bKeepHidden.
TEST(WardexDlg, KeepHiddenUntilNotifyIconClick)
{
    TrayOverride tray(FakeTray);
    apptest::CleanProfile();
    theSettings.hide = 1;
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.m_bKeepHidden, 1);
    dlg.show();
    // show, showNormal and setVisible(true) are each tried; none may make the window visible while
    // m_bKeepHidden is 1.
    dlg.showNormal();
    dlg.setVisible(true);
    EXPECT_FALSE(dlg.isVisible());
    // Right and middle clicks do nothing (the tray shows the context menu itself).
    dlg.WindowProc(WM_NOTIFY_ICON, NOTIFY_ICON_ID, WM_RBUTTONUP);
    dlg.WindowProc(WM_NOTIFY_ICON, NOTIFY_ICON_ID, WM_MBUTTONUP);
    EXPECT_FALSE(dlg.isVisible());
    // Only a left double click on the icon brings the window back.
    dlg.WindowProc(WM_NOTIFY_ICON, NOTIFY_ICON_ID, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.m_bKeepHidden, 0);
    dlg.hide();
    dlg.show();
    EXPECT_TRUE(dlg.isVisible());  // from now on it behaves normally
    dlg.OnCancel();
}

// With no notification area there is no icon to come back through. The hide setting is therefore
// not kept: m_bKeepHidden stays 0, m_bHiddenFallback is set and the status bar mentions
// minimising.
TEST(WardexDlg, KeepHiddenWithoutNotificationAreaStartsMinimised)
{
    TrayOverride tray(NoTray);
    apptest::CleanProfile();
    theSettings.hide = 1;
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.m_bKeepHidden, 0);
    EXPECT_TRUE(dlg.m_bHiddenFallback);
    EXPECT_TRUE(dlg.StatusBar()->GetText(1).contains("最小化"));
    dlg.OnCancel();
}

// Return, Enter and Escape must neither hide nor end the dialog, while ID_EXIT ends it at once
// with end code 2 and the window hidden.
TEST(WardexDlg, EnterAndEscapeDoNothingAndExitClosesAtOnce)
{
    apptest::CleanProfile();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &press);
        QApplication::processEvents();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_FALSE(dlg.Ended());
    }
    // Recording start is still enabled after the keys, checked through its update handler before
    // exiting.
    dlg.OnUpdateStart(dlg.MenuAction(ID_START));
    EXPECT_TRUE(dlg.MenuAction(ID_START)->isEnabled());
    dlg.OnCommand(ID_EXIT);
    EXPECT_TRUE(dlg.Ended());
    EXPECT_EQ(dlg.EndCode(), 2);
    EXPECT_FALSE(dlg.isVisible());
}

// The constructor alone parses the command line. "/auto" by itself sets m_bAutoStart, but after a
// "delete" switch the same "/auto" leaves it at 0.
TEST(WardexDlg, AutoSwitchAndDeleteSwitch)
{
    apptest::CleanProfile();
    CWardexDlg a({"wardex", "/auto"});
    EXPECT_EQ(a.m_bAutoStart, 1);
    CWardexDlg b({"wardex", "delete", "/nonexistent/file", "/auto"});
    EXPECT_EQ(b.m_bAutoStart, 0);
}

// A chosen folder missing at start stays in the profile, while this run records to the default
// folder and the status bar names both. Once the folder exists, the next start uses it.
TEST(WardexDlg, ChosenFolderMissingAtStartStaysTheSetting)
{
    apptest::CleanProfile();
    const std::string usb = testenv::MakeTempDir("media") + "/usb/rec/";
    theSettings.SetSavePath(usb);
    theSettings.Load();
    const std::string fallback = SettingsStore::GetProgramFolder() + "监控录像/";
    {
        CWardexDlg dlg({"wardex"});
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.m_strSaveFolder, fallback);
        EXPECT_EQ(theSettings.GetString("main", "savepath"), usb);
        EXPECT_EQ(theSettings.savepath, usb);
        const QString text = dlg.StatusBar()->GetText(1);
        // The text opens with the unavailable folder followed by a reason, which the test leaves
        // open, and closes with the folder used for this run.
        EXPECT_TRUE(text.startsWith(QString::fromStdString("录像文件夹不可用（" + usb + "：")));
        EXPECT_TRUE(text.endsWith(QString::fromStdString("本次录像保存到：" + fallback)));
        dlg.OnCancel();
    }
    // The disk is back at the next start.
    fs::create_directories(usb);
    // The folder now exists, so the dialog uses it and shows the plain save-folder line.
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.m_strSaveFolder, usb);
    EXPECT_EQ(dlg.StatusBar()->GetText(1), QString::fromStdString("视频保存文件夹：" + usb));
    dlg.OnCancel();
}

// A relative folder written into the profile by hand lies below the profile's folder: when it is
// missing, the status bar names it whole, not as the profile says it.
TEST(WardexDlg, MissingRelativeFolderIsNamedWithItsWholePath)
{
    apptest::CleanProfile();
    theSettings.SetSavePath("relrec/");
    theSettings.Load();
    const std::string profile = SettingsStore::ProfilePath();
    // The whole path is the profile's folder, up to and including its last '/', plus the relative
    // setting. For example, a profile /p/wardex.ini gives /p/relrec/.
    const std::string whole = profile.substr(0, profile.rfind('/') + 1) + "relrec/";
    ASSERT_FALSE(fs::exists(whole));
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    const QString text = dlg.StatusBar()->GetText(1);
    EXPECT_TRUE(text.startsWith(QString::fromStdString("录像文件夹不可用（" + whole + "：")))
        << text.toStdString();
    // The profile keeps the relative text just as it was written.
    EXPECT_EQ(theSettings.GetString("main", "savepath"), "relrec/");
    dlg.OnCancel();
}

// Here the delete switch runs while every thread start fails. A deletable recording is already
// gone after the constructor, with nothing reported. A path that cannot be deleted stays and is
// reported in the status bar.
TEST(WardexDlg, DeleteSwitchWithoutAThread)
{
    // Reset restores normal thread starts even when an ASSERT leaves the test early.
    struct Reset {
        ~Reset() { SetThreadStartFault(nullptr); }
    } reset;
    apptest::CleanProfile();
    // From here every thread start reports failure.
    SetThreadStartFault([] { return true; });  // a per-user process limit reached
    const std::string dir = testenv::MakeTempDir("delete");
    // A recording of the program's own (the command deletes nothing else).
    const std::string entry = "2014-03-01/09\xEF\xBC\x9A" "05\xEF\xBC\x9A" "07 #1.avi";
    const std::string file = dir + "/" + entry;
    fs::create_directories(dir + "/2014-03-01");
    std::ofstream(file) << "x";
    // The file is entered in the folder's event store so that it counts as a recording of the
    // program's own.
    ASSERT_TRUE(EventStore::Open(dir + "/")->EnterFile(entry));
    {
        CWardexDlg dlg(std::vector<std::string>{"wardex", "delete", file});  // one attempt at once does it
        // The file is removed during construction, before OnInitDialog has run.
        EXPECT_FALSE(fs::exists(file));
        dlg.OnInitDialog();
        // A deletion that worked leaves no message about it.
        EXPECT_EQ(dlg.StatusBar()->GetText(1).indexOf("删除"), -1);
        dlg.OnCancel();
    }
    const std::string stuck = dir + "/folder";  // a folder is no file to delete
    fs::create_directories(stuck + "/inside");
    CWardexDlg dlg(std::vector<std::string>{"wardex", "delete", stuck});
    dlg.OnInitDialog();
    // The status text must end with the failure note and the path.
    EXPECT_TRUE(dlg.StatusBar()->GetText(1).endsWith(QString::fromStdString("；无法启动删除线程，文件未删除：" + stuck)))
        << dlg.StatusBar()->GetText(1).toStdString();
    EXPECT_TRUE(fs::exists(stuck));
    dlg.OnCancel();
}

// Minimising to the tray hides the window and sets m_bKeepHidden, so a later show is ignored. A
// tray double click brings it back, and exit removes the icon. With no tray the same command
// minimises the window instead.
TEST(WardexDlg, MinimiseToTrayAndBack)
{
    {
        TrayOverride tray(FakeTray);
        apptest::CleanProfile();
        CWardexDlg dlg({"wardex"});
        dlg.OnInitDialog();
        dlg.show();
        // The rest needs a visible icon to come back through.
        ASSERT_TRUE(dlg.TrayIconVisible());
        dlg.OnCommand(ID_MINIMIZE_TO_TRAY);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.m_bKeepHidden, 1);
        dlg.show();
        EXPECT_FALSE(dlg.isVisible());
        dlg.WindowProc(WM_NOTIFY_ICON, NOTIFY_ICON_ID, WM_LBUTTONDBLCLK);
        EXPECT_TRUE(dlg.isVisible());
        dlg.OnCancel();
        EXPECT_FALSE(dlg.TrayIconVisible());  // the icon goes with the exit
    }
    TrayOverride tray(NoTray);
    apptest::CleanProfile();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    dlg.OnCommand(ID_MINIMIZE_TO_TRAY);  // nowhere to come back from: minimised instead
    EXPECT_EQ(dlg.m_bKeepHidden, 0);
    EXPECT_TRUE(dlg.isMinimized());
    dlg.OnCancel();
}
