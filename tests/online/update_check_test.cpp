/*
 * Tests the whole update check. StartUpdateCheck runs on a worker thread and reads the primary and
 * fallback addresses from the profile's "online" group. It fetches the update document, writes
 * status texts, and reports a result code through UpdateCheckReports. A fake main window records
 * that code and passes it to OnUpdateChecked, which shows message boxes and opens the download
 * address through swapped-in browser hooks. The fixture's timer answers every message box and
 * records it. RunCheck waits until no check thread remains, then pumps the queued status updates.
 * Other tests cover cancellation through FinishUpdateChecks, overlapping checks run in turn, and
 * the default and overridden addresses.
 */
#include "online/BrowserLauncher.h"
#include "online/HttpDownload.h"
#include "online/LoopbackServer.h"
#include "online/UpdateCheck.h"
#include "online/UpdateInfoRecord.h"
#include "platform/StatusBarCtrl.h"
#include "platform/WindowMessages.h"
#include "support/TestEnv.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>

namespace {

// Carries the same version as kProgramVersion, with CRLF lines and an XML prolog, so a check
// against it ends as up to date.
const std::string kCurrentDoc =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<wardex>\r\n<name>Wardex</name>\r\n<version>2014.2</version>\r\n"
    "<downurl>https://example.com/download</downurl>\r\n</wardex>\r\n";
// A newer version with help and bbs elements. A check against it reports code 2 and opens its
// downurl.
const std::string kNewerDoc =
    "<wardex><version>2014.3</version><downurl>https://example.com/download/2014.3</downurl>"
    "<help>https://example.com/help/wardex.html</help><bbs>https://example.com/blog</bbs></wardex>";
// The version value is kept raw, with its trailing newline or space. The check then reports it as
// newer than "2014.2" (code 2).
const std::string kNewlineDoc = "<version>2014.2\n</version><downurl>https://example.com/nl</downurl>";
const std::string kSpaceDoc = "<version>2014.2 </version><downurl>https://example.com/sp</downurl>";
// A login page with no version element. The check must treat it as a failed fetch, not as an
// update document.
const std::string kPortalPage = "<html><head><title>Wi-Fi login</title></head><body><form></form></body></html>";

void SetProfile(const char* key, const std::string& value)
{
    // The profile is an INI file. sync writes it to disk before a check thread reads it back.
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    s.setValue(QString("online/") + key, QString::fromStdString(value));
    s.sync();
}

// Stands in for the main window: its status pane takes the check's texts, and a result goes to
// the handler on the window's thread as a message, each code noted.
class FakeMainWindow : public CMessageTarget, public UpdateCheckReports {
public:
    // The bar is held through a QPointer, so UpdateStatus does nothing once the status bar has
    // been destroyed.
    FakeMainWindow(QObject* context, CStatusBarCtrl* bar) : CMessageTarget(context), m_bar(bar) {}
    LRESULT WindowProc(unsigned msg, WPARAM wParam, LPARAM) override
    {
        // Only the result message is handled. Each code is recorded before the real handler runs,
        // so tests can see codes even when the handler shows nothing.
        if (msg != WM_UPDATE_CHECKED)
            return 0;
        codes.push_back(wParam);
        return OnUpdateChecked(wParam);
    }
    void UpdateStatus(const QString& text) override
    {
        if (m_bar)
            m_bar->SetText(0, text);
    }
    // The result travels to the handler as a message instead of a direct call. When the window's
    // context is gone, the send fails and nothing is recorded.
    void UpdateChecked(uintptr_t result) override { SendMessage(WM_UPDATE_CHECKED, result); }
    std::vector<WPARAM> codes;

private:
    QPointer<CStatusBarCtrl> m_bar;
};

// Records what a message box showed, its icon and text, so whole sequences can be compared with
// the defaulted ==.
struct Box {
    QMessageBox::Icon icon;
    QString text;
    bool operator==(const Box&) const = default;
};

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::FreshHome();
        SetReceiveTimeoutMs(10000);
        // A shown window serves as parent for the update UI. Tests check that every message box
        // was parented to it.
        m_window = new QWidget;
        m_window->show();
        SetUpdateUiParent(m_window);
        m_bar = new CStatusBarCtrl(m_window);
        m_bar->SetParts({150, -1});
        m_target = std::make_unique<FakeMainWindow>(m_window, m_bar);
        BrowserLaunchHooks hooks;
        // Opening a browser only records the address. run returns false, so no outside program is
        // ever started.
        hooks.shellOpen = [this](const QUrl& url) {
            m_opened.push_back(url.toString().toStdString());
            return true;
        };
        hooks.run = [](const std::vector<std::string>&) { return false; };
        // The hooks in force before the test are kept and put back in TearDown.
        m_previousHooks = SetBrowserLaunchHooks(hooks);
        // Answers every message box the way a user would, noting what it showed.
        m_watcher = new QTimer;
        QObject::connect(m_watcher, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible()) {
                    m_boxes.push_back({box->icon(), box->text()});
                    m_boxParents.push_back(box->parentWidget());
                    // The timer also fires inside the modal box's own event loop. done lets the
                    // blocking call return, as a user's click would.
                    box->done(QMessageBox::Ok);
                }
            }
        });
        // The timer polls every 10 ms.
        m_watcher->start(10);
        Reset();
    }
    void TearDown() override
    {
        // Any running check is ended first, so no worker thread touches the target, window or bar
        // after they are freed.
        FinishUpdateChecks();
        delete m_watcher;
        SetBrowserLaunchHooks(m_previousHooks);
        SetUpdateUiParent(nullptr);
        // The target goes before the window because the window is its context. The bar is a child
        // of the window and is deleted with it.
        m_target.reset();
        delete m_window;
        SetReceiveTimeoutMs(10000);
    }
    // Clears the global update record and loads its defaults again, along with everything the
    // fixture records, so each table case starts from the same state.
    void Reset()
    {
        g_updateInfo.Reset();
        InitUpdateInfo();
        m_bar->SetText(0, "");
        m_target->codes.clear();
        m_boxes.clear();
        m_boxParents.clear();
        m_opened.clear();
    }
    // Runs one check from start to end, as the main window would start it.
    void RunCheck(bool manual)
    {
        StartUpdateCheck(manual, m_target.get());
        // Waits up to 60 s for the worker thread to finish.
        ASSERT_TRUE(testenv::WaitFor([] { return UpdateCheckThreadCount() == 0; }, 60000));
        testenv::Pump(50);  // status texts set from the check thread arrive queued
    }
    QString Pane() const { return m_bar->GetText(0); }

    QWidget* m_window = nullptr;
    CStatusBarCtrl* m_bar = nullptr;
    std::unique_ptr<FakeMainWindow> m_target;
    QTimer* m_watcher = nullptr;
    std::vector<Box> m_boxes;
    std::vector<QWidget*> m_boxParents;
    std::vector<std::string> m_opened;
    BrowserLaunchHooks m_previousHooks;
};

}  // namespace

TEST(UpdateCheckTexts, ConstantsAndAddresses)
{
    testenv::FreshHome();
    EXPECT_STREQ(kProgramVersion, "2014.2");
    EXPECT_EQ(g_strCheckFailedText,
              QString("无法获取最新版本信息，可能是以下原因导致：\n1.网络连接断开；\n2.防火墙阻止了本软件，请允许本软件访问网络；\n"
                      "3.杀软误报，请让杀软放行本软件；\n"));
    // Each entry is a default address, the path it must end with, and the profile key that
    // overrides it.
    const std::tuple<std::string, std::string, const char*> defaults[] = {
        {UpdateUrlPrimary(), "/url/Wardex.xml", "update"},
        {UpdateUrlFallback(), "/Wardex.xml", "update2"},
        {DefaultHelpUrl(), "/help/wardex.html", "help"},
    };
    for (const auto& [url, path, key] : defaults) {
        // rfind with position 0 tests only the start, so every default must begin with https.
        EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
        EXPECT_EQ(url.substr(url.size() - path.size()), path) << url;
        // A profile value then replaces each default, as the three checks below show.
        SetProfile(key, "http://127.0.0.1:1/" + std::string(key));
    }
    EXPECT_EQ(UpdateUrlPrimary(), "http://127.0.0.1:1/update");
    EXPECT_EQ(UpdateUrlFallback(), "http://127.0.0.1:1/update2");
    EXPECT_EQ(DefaultHelpUrl(), "http://127.0.0.1:1/help");
    g_updateInfo.Reset();
    InitUpdateInfo();
    // InitUpdateInfo takes its help address from the same profile override.
    EXPECT_EQ(g_updateInfo.Copy().helpUrl, "http://127.0.0.1:1/help");
    // Reading the addresses writes nothing back.
    testenv::FreshHome();
    UpdateUrlPrimary();
    DefaultHelpUrl();
    EXPECT_FALSE(std::filesystem::exists(SettingsStore::ProfilePath()));
}

TEST_F(UpdateCheck, ResultsStatusTextsAndMessageBoxes)
{
    loopback::Server server;
    server.Serve("/url/Wardex.xml", kCurrentDoc);
    server.Serve("/newer/url/Wardex.xml", kNewerDoc);
    server.Serve("/nl/url/Wardex.xml", kNewlineDoc);
    server.Serve("/sp/url/Wardex.xml", kSpaceDoc);
    server.Serve("/portal", kPortalPage);
    server.Serve("/missing", "gone", 404);
    server.Serve("/broken", "oops", 500);
    const std::string refused = loopback::RefusingUrl();
    // Two refusing addresses, one of them with a path, serve as the unreachable primary and
    // fallback.
    const std::string refused2 = loopback::RefusingUrl("/mirror/Wardex.xml");

    const Box upToDate{QMessageBox::NoIcon, kUpToDateText};
    const Box newer{QMessageBox::Information, kNewerVersionText};
    const std::string down = "https://example.com/download";
    const std::string down3 = "https://example.com/download/2014.3";
    // pane is the status text at the end, codes the results reported, boxes the message boxes
    // shown, and opened the addresses passed to the browser hooks.
    struct Case {
        const char* what;
        std::string primary, fallback;
        bool manual;
        QString pane;
        std::vector<WPARAM> codes;
        std::vector<Box> boxes;
        std::vector<std::string> opened;
    };
    // As the table shows, an up-to-date check sends no code and shows a box only when manual. A
    // newer version sends code 2, shows the information box and opens the downurl; the pane stays
    // at kCheckingText when quiet but is emptied when manual. A failure sends code 0 and shows the
    // failure text in the pane, with no box even when manual.
    const Case cases[] = {
        {"quiet, same version", server.Url("/url/Wardex.xml"), refused2, false, kUpToDateText, {}, {}, {}},
        {"manual, same version", server.Url("/url/Wardex.xml"), refused2, true, kUpToDateText, {}, {upToDate}, {}},
        {"quiet, newer", server.Url("/newer/url/Wardex.xml"), refused2, false, kCheckingText, {2}, {newer}, {down3}},
        {"manual, newer", server.Url("/newer/url/Wardex.xml"), refused2, true, "", {2}, {newer}, {down3}},
        {"version with newline", server.Url("/nl/url/Wardex.xml"), refused2, false, kCheckingText, {2}, {newer},
         {"https://example.com/nl"}},
        {"version with space", server.Url("/sp/url/Wardex.xml"), refused2, true, "", {2}, {newer},
         {"https://example.com/sp"}},
        {"refused primary, good fallback", refused, server.Url("/url/Wardex.xml"), false, kUpToDateText, {}, {}, {}},
        {"refused primary, good fallback, manual", refused, server.Url("/url/Wardex.xml"), true, kUpToDateText, {},
         {upToDate}, {}},
        {"portal primary, newer fallback", server.Url("/portal"), server.Url("/newer/url/Wardex.xml"), false,
         kCheckingText, {2}, {newer}, {down3}},
        {"portal everywhere", server.Url("/portal"), server.Url("/portal"), true, g_strCheckFailedText, {0}, {}, {}},
        {"404 and 500", server.Url("/missing"), server.Url("/broken"), true, g_strCheckFailedText, {0}, {}, {}},
        {"no network, quiet", refused, refused2, false, g_strCheckFailedText, {0}, {}, {}},
        {"no network, manual", refused, refused2, true, g_strCheckFailedText, {0}, {}, {}},
    };
    for (const Case& c : cases) {
        Reset();
        SetProfile("update", c.primary);
        SetProfile("update2", c.fallback);
        RunCheck(c.manual);
        EXPECT_EQ(Pane(), c.pane) << c.what;
        EXPECT_EQ(m_target->codes, c.codes) << c.what;
        EXPECT_EQ(m_boxes, c.boxes) << c.what;
        EXPECT_EQ(m_opened, c.opened) << c.what;
        // Every box must have had the test window as its parent.
        for (QWidget* parent : m_boxParents)
            EXPECT_EQ(parent, m_window) << c.what;
    }
}

TEST_F(UpdateCheck, GoodPrimaryMeansFallbackIsNotAsked)
{
    loopback::Server server;
    server.Serve("/url/Wardex.xml", kCurrentDoc);
    server.Serve("/mirror/Wardex.xml", kCurrentDoc);
    SetProfile("update", server.Url("/url/Wardex.xml"));
    SetProfile("update2", server.Url("/mirror/Wardex.xml"));
    RunCheck(false);
    // One request for the primary means the cache method got a real document and nothing else was
    // tried.
    EXPECT_EQ(server.Paths(), std::vector<std::string>{"/url/Wardex.xml"});  // the cache method got it

    // A login page instead of the document: the mirror is asked too (cache method first).
    server.Serve("/url/Wardex.xml", kPortalPage);
    RunCheck(false);
    // The primary is asked twice, once by the cache method and once by the memory method, and only
    // then is the mirror tried. The mirror's real document makes the check end up to date.
    EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/url/Wardex.xml", "/url/Wardex.xml",
                                                        "/mirror/Wardex.xml"}));
    EXPECT_EQ(Pane(), kUpToDateText);
}

TEST_F(UpdateCheck, MemoryMethodStandsInWhenCacheCannotBeWritten)
{
    loopback::Server server;
    server.Serve("/url/Wardex.xml", kNewerDoc);
    SetProfile("update", server.Url("/url/Wardex.xml"));
    std::string blocker = testenv::MakeTempDir("cache") + "/file";
    std::ofstream(blocker) << "x";
    // A plain file blocks the cache folder, so the check has to rely on the memory method alone.
    setenv("XDG_CACHE_HOME", blocker.c_str(), 1);
    RunCheck(false);
    EXPECT_EQ(m_target->codes, std::vector<WPARAM>{2});
    // Only one request carried an agent, and it has the memory method's random form.
    ASSERT_EQ(server.Agents().size(), 1u);
    EXPECT_TRUE(std::regex_match(server.Agents()[0], std::regex("0\\.[0-9]{10}")));
    EXPECT_EQ(g_updateInfo.Copy().downUrl, "https://example.com/download/2014.3");
}

TEST_F(UpdateCheck, FetchUpdatesRecordOnlyFromRealDocuments)
{
    loopback::Server server;
    // A scripts section is appended, so the fetch also fills the script list.
    server.Serve("/doc", kNewerDoc + "<scripts root=\"r/\"><script name=\"a\" ver=\"1\"/></scripts>");
    server.Serve("/portal", kPortalPage + "<help>http://portal/</help>");

    ASSERT_TRUE(FetchUpdateInfo(server.Url("/doc")));
    UpdateInfo info = g_updateInfo.Copy();
    EXPECT_EQ(info.version, "2014.3");
    EXPECT_EQ(info.helpUrl, "https://example.com/help/wardex.html");
    EXPECT_EQ(info.blogUrl, "https://example.com/blog");
    EXPECT_EQ(info.scripts.size(), 1u);

    // Failed addresses and pages without a version change nothing but the script list.
    for (const std::string& url : {loopback::RefusingUrl(), server.Url("/portal"), server.Url("/nothing")}) {
        // Seeds the script list, so the test can see it cleared.
        g_updateInfo.Modify([](UpdateInfo& i) { i.scripts = {ScriptEntry{"x", "x", "1", "x.txt", "", ""}}; });
        EXPECT_FALSE(FetchUpdateInfo(url)) << url;
        UpdateInfo after = g_updateInfo.Copy();
        // Every failed fetch empties the script list, while the fields read from the last good
        // document stay.
        EXPECT_TRUE(after.scripts.empty()) << url;
        EXPECT_EQ(after.helpUrl, "https://example.com/help/wardex.html") << url;
        EXPECT_EQ(after.version, "2014.3") << url;
    }
}

TEST_F(UpdateCheck, OverlappingChecksRunOneAfterTheOther)
{
    loopback::Server server;
    std::atomic<int> current{0}, most{0};
    // The handler counts requests in progress. If the checks ran side by side, most would reach 2
    // during the 200 ms sleep.
    server.Handle("/url/Wardex.xml", [&](const loopback::Server::Request&, int fd) {
        int now = ++current;
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        --current;
        loopback::SendAll(fd, loopback::Server::Answer(200, kCurrentDoc));
    });
    SetProfile("update", server.Url("/url/Wardex.xml"));
    StartUpdateCheck(false, m_target.get());
    StartUpdateCheck(true, m_target.get());
    ASSERT_TRUE(testenv::WaitFor([] { return UpdateCheckThreadCount() == 0; }, 60000));
    testenv::Pump(50);
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(server.Paths().size(), 2u);
    // Only the manual check shows a box. The quiet one ends silently because the version is the
    // same.
    EXPECT_EQ(m_boxes, (std::vector<Box>{{QMessageBox::NoIcon, kUpToDateText}}));
    EXPECT_EQ(Pane(), kUpToDateText);
}

TEST_F(UpdateCheck, ExitWhileCheckIsWaitingForTheNetwork)
{
    loopback::Staller stalled;  // the default 10 s receive time-out is in force
    SetProfile("update", stalled.Url());
    SetProfile("update2", stalled.Url());
    StartUpdateCheck(false, m_target.get());
    // Waits until the check is blocked on the stalled connection, so FinishUpdateChecks has to
    // stop a check that is waiting on the network.
    ASSERT_TRUE(testenv::WaitFor([&] { return stalled.Accepted() >= 1; }, 20000));
    FinishUpdateChecks();
    EXPECT_EQ(UpdateCheckThreadCount(), 0);
    testenv::Pump(50);
    EXPECT_EQ(Pane(), kCheckingText);  // a cancelled check reports nothing
    EXPECT_TRUE(m_target->codes.empty());
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(stalled.Accepted(), 1);  // the fallback was not tried either

    // Checks work again afterwards.
    loopback::Server server;
    server.Serve("/url/Wardex.xml", kCurrentDoc);
    SetProfile("update", server.Url("/url/Wardex.xml"));
    RunCheck(true);
    EXPECT_EQ(m_boxes, (std::vector<Box>{{QMessageBox::NoIcon, kUpToDateText}}));
}

TEST_F(UpdateCheck, ExitRightAfterStartShowsNothing)
{
    loopback::Server server;
    server.Serve("/url/Wardex.xml", kNewerDoc);
    SetProfile("update", server.Url("/url/Wardex.xml"));
    StartUpdateCheck(true, m_target.get());
    // Finishing straight after the start leaves no box shown and no address opened, even though a
    // newer version is being served.
    FinishUpdateChecks();
    EXPECT_EQ(UpdateCheckThreadCount(), 0);
    testenv::Pump(50);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(UpdateCheck, MainWindowGoneOrMissing)
{
    loopback::Server server;
    server.Serve("/url/Wardex.xml", kNewerDoc);
    SetProfile("update", server.Url("/url/Wardex.xml"));

    // A window that has been destroyed: the send returns 0 and the check ends.
    auto* context = new QObject;
    // The orphan's context is deleted before the check starts, so its result message cannot be
    // delivered.
    FakeMainWindow orphan(context, m_bar);
    delete context;
    StartUpdateCheck(false, &orphan);
    ASSERT_TRUE(testenv::WaitFor([] { return UpdateCheckThreadCount() == 0; }, 60000));
    testenv::Pump(50);
    EXPECT_TRUE(orphan.codes.empty());
    EXPECT_TRUE(m_boxes.empty());

    // Nobody to tell, failing check: the check runs to its end and shows nothing.
    SetProfile("update", loopback::RefusingUrl());
    SetProfile("update2", loopback::RefusingUrl());
    m_bar->SetText(0, "");
    // With no target, a failing check neither writes the pane nor shows anything.
    StartUpdateCheck(false, nullptr);
    ASSERT_TRUE(testenv::WaitFor([] { return UpdateCheckThreadCount() == 0; }, 60000));
    testenv::Pump(50);
    EXPECT_EQ(Pane(), "");
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(UpdateCheck, HandlerIgnoresOtherCodes)
{
    g_updateInfo.Modify([](UpdateInfo& i) { i.downUrl = "https://example.com/d"; });
    // Only kUpdateNewerVersion does anything. Every other code, including 0 and a large value,
    // returns 0 without a box or a browser.
    for (WPARAM code : {WPARAM(0), WPARAM(1), WPARAM(3), WPARAM(0x80000000u)})
        EXPECT_EQ(OnUpdateChecked(code), 0);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(m_opened.empty());
    EXPECT_EQ(OnUpdateChecked(kUpdateNewerVersion), 0);
    EXPECT_EQ(m_boxes, (std::vector<Box>{{QMessageBox::Information, kNewerVersionText}}));
    EXPECT_EQ(m_opened, std::vector<std::string>{"https://example.com/d"});

    // A download address that is not a web address is not opened.
    g_updateInfo.Modify([](UpdateInfo& i) { i.downUrl = "C:\\setup.exe"; });
    // A box is still shown, but the address is not opened because it is not a web address.
    OnUpdateChecked(kUpdateNewerVersion);
    EXPECT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_opened.size(), 1u);
}
