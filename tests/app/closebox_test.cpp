// The close box while recordings are made asks first; the exit command, signals and the session
// end never ask. The window's size and maximised state come back at the next start, on a screen.
#include "AppTestSupport.h"
#include "app/CommandIds.h"
#include "app/WardexDlg.h"
#include "app/WindowRect.h"

#include <QAction>
#include <QSettings>
#include <gtest/gtest.h>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

using apptest::FakeTray;
using apptest::TrayOverride;
using apptest::UseTempSaveFolder;
using apptest::WaitRunning;

namespace {
int g_asked = 0;
CWardexDlg::CloseAnswer g_answer;
// Replaces the close question, so no real dialog blocks the test; it counts each call and returns
// the prepared answer.
CWardexDlg::CloseAnswer Answer(QWidget*)
{
    ++g_asked;
    return g_answer;
}

// Installs Answer as s_askClose for one scope and puts the saved function back when the scope
// ends.
struct AskOverride {
    explicit AskOverride(CWardexDlg::CloseChoice choice, bool dontAsk = false) : saved(CWardexDlg::s_askClose)
    {
        g_asked = 0;
        g_answer = {choice, dontAsk};
        CWardexDlg::s_askClose = Answer;
    }
    ~AskOverride() { CWardexDlg::s_askClose = saved; }
    CWardexDlg::CloseAnswer (*saved)(QWidget*);
};

// Reads main/onclose from the profile file itself through QSettings, not from theSettings, so the
// test sees what reached the file; a missing key reads as 0.
int StoredCloseChoice()
{
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    return s.value("main/onclose", 0).toInt();
}
}  // namespace

TEST(CloseBox, WhileRecordingAsksAndDoesWhatWasChosen)
{
    TrayOverride tray(FakeTray);
    apptest::CleanProfile(1);
    UseTempSaveFolder();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(WaitRunning(dlg));

    {
        // Cancel refuses the close: the window stays visible and the run goes on (m_bIdle 0).
        AskOverride ask(CWardexDlg::CloseChoice::Cancel, true);
        EXPECT_FALSE(dlg.close());
        EXPECT_EQ(g_asked, 1);
        EXPECT_FALSE(dlg.Ended());
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.m_bIdle.load(), 0);
        EXPECT_EQ(StoredCloseChoice(), 0);  // "don't ask again" with Cancel stores nothing
    }
    {
        // ToTray hides the window while recording goes on; RestoreFromTray brings it back for the
        // next block.
        AskOverride ask(CWardexDlg::CloseChoice::ToTray);
        EXPECT_FALSE(dlg.close());
        EXPECT_EQ(g_asked, 1);
        EXPECT_FALSE(dlg.Ended());
        EXPECT_FALSE(dlg.isVisible());  // in the notification area, still recording
        EXPECT_EQ(dlg.m_bIdle.load(), 0);
        dlg.RestoreFromTray();
    }
    {
        // ExitAndStop with "don't ask again" lets the close through, makes the run idle and stores
        // 1 as the close choice.
        AskOverride ask(CWardexDlg::CloseChoice::ExitAndStop, true);
        EXPECT_TRUE(dlg.close());
        EXPECT_EQ(g_asked, 1);
        EXPECT_TRUE(dlg.Ended());
        EXPECT_EQ(dlg.m_bIdle.load(), 1);
        EXPECT_EQ(StoredCloseChoice(), 1);
    }
}

TEST(CloseBox, StoredChoiceIsNotAskedAgainAndIdleClosesAtOnce)
{
    TrayOverride tray(FakeTray);
    apptest::CleanProfile(1);
    UseTempSaveFolder();
    // A stored choice of 2 makes the close box go to the notification area without asking; it is
    // written before the dialog is made.
    theSettings.SetInt("main", "onclose", 2);
    // If the question were asked, the stub would end the program; g_asked == 0 at the end shows it
    // never was.
    AskOverride ask(CWardexDlg::CloseChoice::ExitAndStop);
    {
        CWardexDlg dlg({"wardex"});
        dlg.OnInitDialog();
        dlg.show();
        ASSERT_TRUE(WaitRunning(dlg));
        EXPECT_FALSE(dlg.close());  // to the notification area, as stored
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_FALSE(dlg.Ended());
        dlg.RestoreFromTray();
        // Once the run is stopped and idle, closing neither asks nor goes to the notification
        // area.
        dlg.OnCommand(ID_STOP);
        ASSERT_TRUE(testenv::WaitFor([&] { return dlg.m_bIdle.load() == 1; }, 30000));
        EXPECT_TRUE(dlg.close());  // nothing records: no question, no tray
        EXPECT_TRUE(dlg.Ended());
    }
    EXPECT_EQ(g_asked, 0);
}

TEST(CloseBox, ExitCommandAndSignalNeverAsk)
{
    TrayOverride tray(FakeTray);
    AskOverride ask(CWardexDlg::CloseChoice::Cancel);
    // Way 0 uses the exit command and way 1 the session-end request, each with a fresh profile.
    // The stub answers Cancel, so an asked question would have blocked the exit.
    for (int way = 0; way < 2; ++way) {
        apptest::CleanProfile(1);
        UseTempSaveFolder();
        CWardexDlg dlg({"wardex"});
        dlg.OnInitDialog();
        dlg.show();
        ASSERT_TRUE(WaitRunning(dlg));
        // A signal and the session's end both come as the end-of-session request.
        if (way == 0)
            dlg.OnCommand(ID_EXIT);
        else
            dlg.OnQueryEndSession();
        // Ending is waited for, not expected at once.
        ASSERT_TRUE(testenv::WaitFor([&] { return dlg.Ended(); }, 30000)) << way;
        EXPECT_EQ(dlg.m_bIdle.load(), 1);
    }
    EXPECT_EQ(g_asked, 0);
}

TEST(StopCommand, EnabledOnlyWhileARunIsOn)
{
    apptest::CleanProfile(1);
    UseTempSaveFolder();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    // The tool action is checked directly. The menu action is checked only after OnInitMenuPopup
    // on the first menu bar menu, which refreshes its state.
    QAction* tool = dlg.ToolAction(ID_STOP);
    QAction* menu = dlg.MenuAction(ID_STOP);
    EXPECT_FALSE(tool->isEnabled());
    dlg.show();
    ASSERT_TRUE(WaitRunning(dlg));
    EXPECT_TRUE(tool->isEnabled());
    QMenu* operate = dlg.MenuBar()->actions()[0]->menu();
    dlg.OnInitMenuPopup(operate);
    EXPECT_TRUE(menu->isEnabled());
    dlg.OnCommand(ID_STOP);
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.m_bIdle.load() == 1; }, 30000));
    EXPECT_FALSE(tool->isEnabled());
    EXPECT_TRUE(dlg.ToolAction(ID_START)->isEnabled());
    dlg.OnInitMenuPopup(operate);
    EXPECT_FALSE(menu->isEnabled());
    dlg.OnCancel();
}

TEST(PlaceOnScreen, NeverLargerThanTheScreenAndCentred)
{
    struct Case { const char* what; QSize size; QRect area; QSize min; QRect placed; };
    // Centring: 800x600 in 1600x1000 gives (1600-800)/2 = 400 and (1000-600)/2 = 200; on the
    // second screen, 1920+(1280-800)/2 = 2160 and (1024-600)/2 = 212. A 300x200 window is grown to
    // its 560x420 minimum and placed at 520,290. An empty area keeps the size at 0,0.
    const Case cases[] = {
        {"fits: centred", QSize(800, 600), QRect(0, 0, 1600, 1000), QSize(), QRect(400, 200, 800, 600)},
        {"the maximised size of last time: cut to the area", QSize(1600, 981), QRect(0, 30, 1600, 870), QSize(),
         QRect(0, 30, 1600, 870)},
        {"a second screen's area", QSize(800, 600), QRect(1920, 0, 1280, 1024), QSize(), QRect(2160, 212, 800, 600)},
        {"too small for its contents: grown", QSize(300, 200), QRect(0, 0, 1600, 1000), QSize(560, 420),
         QRect(520, 290, 560, 420)},
        {"no screen known", QSize(800, 600), QRect(), QSize(), QRect(0, 0, 800, 600)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceOnScreen(c.size, c.area, c.min), c.placed) << c.what;
}

TEST(WindowState, MaximisedComesBackMaximisedWithItsNormalSizeStored)
{
    apptest::CleanProfile(1);
    UseTempSaveFolder();
    QRect normal;
    {
        CWardexDlg dlg({"wardex"});
        dlg.OnInitDialog();
        dlg.show();
        testenv::Pump(100);
        normal = dlg.geometry();
        dlg.showMaximized();
        testenv::Pump(200);
        dlg.OnCancel();
    }
    // After a maximised close, the profile keeps maximized=1 together with the normal size, stored
    // as right-left and bottom-top.
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    EXPECT_EQ(s.value("window/maximized").toInt(), 1);
    EXPECT_EQ(s.value("window/right").toInt() - s.value("window/left").toInt(), normal.width());
    EXPECT_EQ(s.value("window/bottom").toInt() - s.value("window/top").toInt(), normal.height());
    // A stored size larger than the screen comes back within it.
    theSettings.SetInt("window", "maximized", 0);
    theSettings.SetInt("window", "left", 0);
    theSettings.SetInt("window", "top", 0);
    theSettings.SetInt("window", "right", 20000);
    theSettings.SetInt("window", "bottom", 20000);
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    const QRect avail = dlg.screen()->availableGeometry();
    EXPECT_LE(dlg.width(), avail.width());
    EXPECT_LE(dlg.height(), avail.height());
    EXPECT_TRUE(avail.contains(dlg.geometry().center()));
    dlg.OnCancel();
}
