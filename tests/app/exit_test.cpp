// The exit sequence: once it has begun nothing new is started or opened (pages, help, update
// announcement, monitoring runs), and further exit requests are absorbed while it finishes.
#include "AppTestSupport.h"
#include "app/CommandIds.h"
#include "app/MainWindowLinks.h"
#include "app/WardexDlg.h"
#include "engine/EngineState.h"
#include "online/BrowserLauncher.h"
#include "online/LoopbackServer.h"
#include "online/UpdateCheck.h"
#include "online/UpdateInfoRecord.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Fixture that swaps in browser launch hooks for each test. Any page opened or program run is
// recorded in m_opened instead of happening. TearDown puts the earlier hooks back.
class Exit : public ::testing::Test {
protected:
    void SetUp() override
    {
        BrowserLaunchHooks hooks;
        // Returns true, so the caller sees a successful open and has no reason to report an error.
        hooks.shellOpen = [this](const QUrl& url) {
            m_opened.push_back(url.toString().toStdString());
            return true;
        };
        // Only the last argument is kept, prefixed with "run ", so a started program shows up in
        // the same list as opened pages.
        hooks.run = [this](const std::vector<std::string>& argv) {
            m_opened.push_back("run " + argv.back());
            return true;
        };
        // The returned hooks are kept so TearDown can restore them for the tests that follow.
        m_previous = SetBrowserLaunchHooks(hooks);
    }
    void TearDown() override
    {
        SetBrowserLaunchHooks(m_previous);
        // One test fills the global g_updateInfo with addresses; resetting it keeps them out of
        // later tests.
        g_updateInfo.Reset();
    }
    std::vector<std::string> m_opened;
    BrowserLaunchHooks m_previous;
};

// Closes every message box that appears while alive (a box must never hold a test).
struct BoxCloser {
    // Every 50 ms, rejects each visible QMessageBox among the top-level widgets and counts it. The
    // count lets a test check afterwards that no box appeared at all.
    BoxCloser()
    {
        timer.setInterval(50);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    ++closed;
                    box->reject();
                }
        });
        timer.start();
    }
    QTimer timer;
    int closed = 0;
};

}  // namespace

TEST_F(Exit, UpdateAnnouncementOpenWhenTheExitBeginsOpensNoBrowser)
{
    apptest::CleanProfile();
    loopback::BypassProxies();
    loopback::Server server;
    server.Serve("/Wardex.xml", "<wardex><version>2099.1</version>"
                                "<downurl>https://example.com/download/2099.1</downurl></wardex>");
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    s.setValue("online/update", QString::fromStdString(server.Url("/Wardex.xml")));
    s.sync();
    theSettings.Load();

    CWardexDlg dlg({"wardex"});
    bool boxSeen = false, endedInBox = false;
    QTimer poll;
    poll.setInterval(20);
    // The timer also fires inside the announcement box's own modal loop, so the exit is requested
    // while the box is still open. boxSeen makes sure it is requested only once.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (boxSeen || !box || box->text() != kNewerVersionText)
            return;
        boxSeen = true;
        dlg.OnQueryEndSession();  // what SIGTERM or a logout does
        endedInBox = dlg.Ended();
    });
    poll.start();
    dlg.OnInitDialog();  // starts the quiet update check
    dlg.show();
    ASSERT_TRUE(testenv::WaitFor([&] { return boxSeen; }, 30000));
    EXPECT_TRUE(endedInBox);
    testenv::Pump(300);
    FinishOnlineLinks();
    EXPECT_TRUE(dlg.Ended());
    // The streamed message is built only when the expectation fails, so front() is read only when
    // m_opened has an entry.
    EXPECT_TRUE(m_opened.empty()) << m_opened.front();
}

// Each case is tried twice: once while the exit is under way and once after it has finished. Both
// times nothing may be opened or started.
TEST_F(Exit, NothingStartsDuringOrAfterTheExitAndFurtherRequestsAreAbsorbed)
{
    apptest::CleanProfile(1);
    std::string folder = apptest::UseTempSaveFolder();
    BoxCloser boxes;
    g_updateInfo.Modify([](UpdateInfo& i) {
        i.blogUrl = "https://example.com/blog";
        i.mailUrl = "https://example.com/mail";
        i.downUrl = "https://example.com/download";
    });
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(apptest::WaitRunning(dlg));

    struct Case { const char* what; std::function<void()> act; };
    const Case cases[] = {
        {"查看帮助文件", [&] { dlg.OnCommand(ID_VIEW_HELP); }},
        {"访问官方博客", [&] { dlg.OnCommand(ID_VISIT_BLOG); }},
        {"反馈留言", [&] { dlg.OnCommand(ID_FEEDBACK); }},
        {"F1 help", [&] { dlg.OnCommand(ID_HELP); }},
        {"update announcement", [&] { dlg.SendMessage(WM_UPDATE_CHECKED, kUpdateNewerVersion, 0); }},
        {"start command", [&] { dlg.OnCommand(ID_START); }},
        {"posted start", [&] { dlg.PostMessage(WM_START_MONITORING, 0, 0); }},
    };
    // m_opened is cleared before every case, so a failure names only the case that opened
    // something.
    auto runAll = [&](const char* phase) {
        for (const Case& c : cases) {
            m_opened.clear();
            c.act();
            EXPECT_TRUE(m_opened.empty()) << phase << ": " << c.what;
        }
    };

    bool inExit = false, endedByRepeat = true;
    // The zero-delay timer runs from inside OnCancel's event pumping. Its checks therefore happen
    // after the exit has begun but before it ends.
    QTimer::singleShot(0, &dlg, [&] {
        inExit = dlg.ExitBegun() && !dlg.Ended();
        runAll("during the exit");
        // A second signal, the exit command again, the close box: the exit under way goes on.
        dlg.OnQueryEndSession();
        dlg.OnCommand(ID_EXIT);
        dlg.close();
        // Expected false: a repeated request must neither end the exit early nor start a second
        // one.
        endedByRepeat = dlg.Ended();
    });
    dlg.OnCancel();  // waits for the run to end, pumping events
    EXPECT_TRUE(inExit);
    EXPECT_FALSE(endedByRepeat);
    EXPECT_TRUE(dlg.Ended());
    EXPECT_EQ(dlg.EndCode(), 2);
    EXPECT_EQ(dlg.m_bIdle, 1);
    EXPECT_TRUE(g_channels.empty());
    // The recording count is taken here so the later check shows that the after-exit cases created
    // no file.
    size_t recordings = apptest::Avis(folder).size();

    runAll("after the exit");
    // Gives any posted start or pending timer time to run before the checks below.
    testenv::Pump(1500);
    EXPECT_EQ(dlg.m_bIdle, 1);
    EXPECT_FALSE(dlg.LauncherRunning());
    EXPECT_TRUE(g_channels.empty());
    EXPECT_EQ(apptest::Avis(folder).size(), recordings);
    EXPECT_EQ(boxes.closed, 0);
    for (const std::string& f : apptest::Avis(folder))
        EXPECT_TRUE(apptest::Finalised(f)) << f;
}

// OnCancel runs before the event loop delivers the start that OnInitDialog posted. The Pump then
// delivers it, and it must be dropped.
TEST_F(Exit, StartPostedAtStartUpIsDroppedWhenTheExitCameFirst)
{
    apptest::CleanProfile(1);
    std::string folder = apptest::UseTempSaveFolder();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();  // posts the start request
    dlg.OnCancel();      // before the event loop has run it
    testenv::Pump(1500);
    EXPECT_TRUE(dlg.Ended());
    EXPECT_EQ(dlg.m_bIdle, 1);
    EXPECT_FALSE(dlg.LauncherRunning());
    EXPECT_TRUE(g_channels.empty());
    EXPECT_TRUE(apptest::Avis(folder).empty());
    // Reached only when the expectations above failed. The engine is stopped and waited for before
    // the window is destroyed.
    if (dlg.m_bIdle == 0) {  // left running: stop it before the window goes
        RequestStop();
        testenv::WaitFor([&] { return dlg.m_bIdle == 1; }, 60000);
    }
}
