/*
 * Tests the browser-launching code: which strings count as openable web addresses, how a desktop
 * entry's Exec command is cut at its placeholder or split into arguments, how one key is read from
 * a desktop file, and the order in which OpenInBrowser asks the shell and then the default browser
 * entry. The fixture gives each test a fresh home and its own system config and data folders, and
 * swaps the launch hooks for recorders, so tests see only files they write and nothing is really
 * opened. TearDown puts the previous hooks back.
 */
#include "online/BrowserLauncher.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    // Creates missing parent folders first, because the desktop entries and mimeapps.list files
    // live in nested folders that a fresh home lacks.
    std::ofstream(path, std::ios::binary) << text;
}

// A private desktop: its own config and data folders, no system ones. Records what would have
// been opened or started.
class BrowserLauncher : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string home = testenv::FreshHome();
        m_config = home + "/.config";
        m_data = home + "/.local/share";
        m_sysConfig = testenv::MakeTempDir("etc-xdg");
        m_sysData = testenv::MakeTempDir("usr-share");
        // Pointing the system XDG variables at empty temporary folders keeps desktop files
        // installed on the machine out of every lookup.
        setenv("XDG_CONFIG_DIRS", m_sysConfig.c_str(), 1);
        setenv("XDG_DATA_DIRS", m_sysData.c_str(), 1);
        BrowserLaunchHooks hooks;
        // Records the encoded address and returns m_shellWorks, so tests that set it to false
        // force the fallback to a desktop entry.
        hooks.shellOpen = [this](const QUrl& url) {
            m_shellOpened.push_back(url.toString(QUrl::FullyEncoded).toStdString());
            return m_shellWorks;
        };
        hooks.run = [this](const std::vector<std::string>& argv) {
            m_started.push_back(argv);
            return true;
        };
        m_previous = SetBrowserLaunchHooks(hooks);
    }
    void TearDown() override { SetBrowserLaunchHooks(m_previous); }

    // An other.desktop line under Added Associations comes first, so a passing test shows the id
    // comes from Default Applications and not from the first entry in the file.
    void SetDefaultBrowser(const std::string& type, const std::string& ids, const std::string& file)
    {
        WriteFile(file, "[Added Associations]\n" + type + "=other.desktop;\n\n[Default Applications]\n" +
                            type + "=" + ids + "\n");
    }
    // Adds a desktop action with a different Exec, so a test only passes if the Exec of the
    // Desktop Entry group is used.
    void AddDesktopEntry(const std::string& folder, const std::string& id, const std::string& exec)
    {
        WriteFile(folder + "/applications/" + id,
                  "[Desktop Entry]\nType=Application\nName=Fake\nExec=" + exec +
                      "\n\n[Desktop Action new]\nExec=wrong %u\n");
    }

    std::string m_config, m_data, m_sysConfig, m_sysData;
    bool m_shellWorks = true;
    std::vector<std::string> m_shellOpened;
    std::vector<std::vector<std::string>> m_started;
    BrowserLaunchHooks m_previous;
};

}  // namespace

TEST(BrowserAddress, OnlyAbsoluteWebAddressesWithoutBlanks)
{
    // Only http and https with a host are accepted, in any letter case; any space, tab, newline,
    // quote, DEL or Unicode blank anywhere in the string rejects it, as do file, network and bare
    // paths.
    const std::pair<std::string, bool> cases[] = {
        {"http://example.com/", true},
        {"https://example.com/a?b=%20c#d", true},
        {"HTTPS://Example.com/", true},
        {"http://x", true},
        {"https://例子.测试/帮助", true},
        {"", false},
        {"http://", false},
        {"http:/x", false},
        {"http:///etc/passwd", false},
        {"https://\\server\\share", false},
        {"ftp://example.com/", false},
        {"file:///etc/passwd", false},
        {"C:\\Program Files\\app.exe", false},
        {"\\\\server\\share\\x", false},
        {"/usr/bin/xterm", false},
        {"www.example.com", false},
        {" http://example.com/", false},
        {"http://example.com/a b", false},
        {"http://example.com/\"onload", false},
        {"http://example.com/\t", false},
        {"http://example.com/\n--flag", false},
        {"http://example.com/\x7f", false},
        {"http://example.com/\xc2\xa0x", false},
        {"http://example.com/\xe3\x80\x80x", false},
        {"javascript:alert(1)//http://x", false},
    };
    for (const auto& [address, ok] : cases)
        EXPECT_EQ(IsOpenableWebAddress(address), ok) << address;
}

TEST(BrowserCommand, CutAtPlaceholderThenAddress)
{
    const std::string url = "https://h/p";
    struct Case {
        std::string command, line;
    };
    const Case cases[] = {
        {"/opt/browser/browser --new-window \"%1\"", "/opt/browser/browser --new-window  https://h/p"},
        {"\"/opt/my browser/b\" -x \"%1\" -y", "\"/opt/my browser/b\" -x  https://h/p"},
        {"/usr/bin/browser", "/usr/bin/browser https://h/p"},
        {"/usr/bin/browser %1", "/usr/bin/browser  https://h/p"},
        {"firefox %u", "firefox  https://h/p"},
        {"chromium %U --flag", "chromium  https://h/p"},
        {"viewer %f", "viewer  https://h/p"},
        {"viewer %F", "viewer  https://h/p"},
        {"b %u \"%1\"", "b %u  https://h/p"},  // a quoted placeholder counts first
        {"b 100%% %u", "b 100%%  https://h/p"},
        {"b %i %u", "b %i  https://h/p"},
    };
    for (const auto& c : cases) {
        std::string line;
        ASSERT_TRUE(BuildBrowserCommandLine(c.command, url, line)) << c.command;
        EXPECT_EQ(line, c.line) << c.command;
    }
}

TEST(BrowserCommand, OverLongCommandLineIsRefusedNotCut)
{
    std::string line = "unchanged";
    const std::string command(500, 'b');
    // The line is command, space, address: 500 + 1 + 18 = 519 bytes, which the assertions below
    // treat as kMaxCommandLineBytes. One more address byte makes 520, and that call returns false
    // without touching the output.
    EXPECT_TRUE(BuildBrowserCommandLine(command, "http://" + std::string(11, 'x'), line));
    EXPECT_EQ(line.size(), kMaxCommandLineBytes);
    EXPECT_FALSE(BuildBrowserCommandLine(command, "http://" + std::string(12, 'x'), line));
    EXPECT_EQ(line.size(), kMaxCommandLineBytes);  // left as it was
}

TEST(BrowserCommand, SplitByDesktopEntryRules)
{
    using Args = std::vector<std::string>;
    // Quotes group words and allow backslash escapes of quote, dollar, backtick and backslash; %%
    // becomes %, and the %i, %c and %k field codes are dropped with nothing put in their place.
    const std::pair<std::string, Args> good[] = {
        {"/usr/bin/firefox", {"/usr/bin/firefox"}},
        {"  firefox   --new-window  ", {"firefox", "--new-window"}},
        {"\"/opt/my browser/b\" -x", {"/opt/my browser/b", "-x"}},
        {"b \"a \\\"q\\\" \\$x \\`y\\` \\\\z\"", {"b", "a \"q\" $x `y` \\z"}},
        {"b --opt=\"two words\"", {"b", "--opt=two words"}},
        {"b \"\"", {"b", ""}},
        {"b 100%%", {"b", "100%"}},
        {"b %i --x %c %k", {"b", "--x"}},
        {"b a;rm$(id)|x", {"b", "a;rm$(id)|x"}},  // no shell: these are plain characters
    };
    for (const auto& [command, args] : good) {
        Args argv;
        ASSERT_TRUE(SplitDesktopExec(command, argv)) << command;
        EXPECT_EQ(argv, args) << command;
    }
    // Failures are an empty or blank command, an unclosed quote, an unknown or trailing % code,
    // and a command that leaves no arguments, as "%i" does; the output vector is left as it was.
    for (const std::string bad : {"", "   ", "b \"open", "b %z", "b %", "%i"}) {
        Args argv{"unchanged"};
        EXPECT_FALSE(SplitDesktopExec(bad, argv)) << bad;
        EXPECT_EQ(argv, Args{"unchanged"}) << bad;
    }
}

TEST(BrowserCommand, QueryDefaultValueReadsOneKeyOfOneGroup)
{
    std::string dir = testenv::MakeTempDir("keys");
    std::string file = dir + "/a.desktop";
    WriteFile(file, "# comment\n[Other]\nExec=other\n[Desktop Entry]\nName=N\nExec = run\\sme \\\\ok\r\n"
                    "Exec[de]=de\nLong=" + std::string(260, 'x') + "\nFits=" + std::string(259, 'y') + "\n");
    std::string v = "unchanged";
    ASSERT_TRUE(QueryDefaultValue(file, "Desktop Entry", "Exec", v));
    EXPECT_EQ(v, "run me \\ok");
    ASSERT_TRUE(QueryDefaultValue(file, "Other", "Exec", v));
    EXPECT_EQ(v, "other");
    ASSERT_TRUE(QueryDefaultValue(file, "Desktop Entry", "Fits", v));
    // A 259-character value is read, while the 260-character one below fails.
    EXPECT_EQ(v.size(), 259u);
    v = "unchanged";
    EXPECT_FALSE(QueryDefaultValue(file, "Desktop Entry", "Long", v));
    EXPECT_FALSE(QueryDefaultValue(file, "Desktop Entry", "Missing", v));
    EXPECT_FALSE(QueryDefaultValue(file, "Nope", "Exec", v));
    EXPECT_FALSE(QueryDefaultValue(dir + "/none.desktop", "Desktop Entry", "Exec", v));
    EXPECT_EQ(v, "unchanged");
}

// Only the first address passes IsOpenableWebAddress; the rest are dropped before the shell is
// asked and never reach the run hook either.
TEST_F(BrowserLauncher, ShellOpensValidAddressesOnly)
{
    OpenInBrowser("https://example.com/help/wardex.html");
    OpenInBrowser("");
    OpenInBrowser("C:\\Windows\\notepad.exe");
    OpenInBrowser("http://example.com/a b");
    EXPECT_EQ(m_shellOpened, std::vector<std::string>{"https://example.com/help/wardex.html"});
    EXPECT_TRUE(m_started.empty());
}

TEST_F(BrowserLauncher, FallsBackToDefaultBrowserEntry)
{
    m_shellWorks = false;
    SetDefaultBrowser("x-scheme-handler/http", "gone.desktop;fake-browser.desktop;", m_config + "/mimeapps.list");
    AddDesktopEntry(m_data, "fake-browser.desktop", "\"/opt/fake browser/run\" --new-window \"%u\" --late");
    AddDesktopEntry(m_sysData, "fake-browser.desktop", "/usr/bin/system-copy %u");

    // The address holds a literal %u, $( and ;, and it arrives unchanged as one argument:
    // placeholders are not expanded again inside the address, and no shell reads it.
    const std::string address = "https://example.com/a?q=%u%20x&$(id);x";
    OpenInBrowser(address);
    ASSERT_EQ(m_started.size(), 1u);
    // gone.desktop has no file and is skipped; the user's data folder entry wins over the system
    // copy; "--late" after the placeholder is dropped.
    EXPECT_EQ(m_started[0], (std::vector<std::string>{"/opt/fake browser/run", "--new-window", address}));
    EXPECT_EQ(m_shellOpened.size(), 1u);  // the shell was asked first
}

TEST_F(BrowserLauncher, FallbackLookupOrderAndFailures)
{
    m_shellWorks = false;
    // Nothing registered: nothing happens.
    OpenInBrowser("http://example.com/");
    EXPECT_TRUE(m_started.empty());

    // text/html in a system list, entry in a system data folder.
    SetDefaultBrowser("text/html", "html-viewer.desktop", m_sysConfig + "/mimeapps.list");
    AddDesktopEntry(m_sysData, "html-viewer.desktop", "html-viewer %U");
    OpenInBrowser("http://example.com/1");
    ASSERT_EQ(m_started.size(), 1u);
    EXPECT_EQ(m_started.back(), (std::vector<std::string>{"html-viewer", "http://example.com/1"}));

    // The user's http handler wins over the system's text/html one.
    SetDefaultBrowser("x-scheme-handler/http", "web.desktop", m_data + "/applications/mimeapps.list");
    AddDesktopEntry(m_data, "web.desktop", "web --private-window");
    OpenInBrowser("http://example.com/2");
    ASSERT_EQ(m_started.size(), 2u);
    // The same command with a shorter address fits.
    AddDesktopEntry(m_data, "web.desktop", "web " + std::string(240, 'o') + " %u");
    OpenInBrowser("http://example.com/" + std::string(250, 'p'));
    ASSERT_EQ(m_started.size(), 3u);
    // Drops the long launch so the previous entry can be checked: an Exec without a placeholder
    // gets the address appended.
    m_started.pop_back();
    EXPECT_EQ(m_started.back(), (std::vector<std::string>{"web", "--private-window", "http://example.com/2"}));

    // An over-long command, a broken one, or an invalid address: nothing is started.
    AddDesktopEntry(m_data, "web.desktop", "web " + std::string(300, 'o'));
    OpenInBrowser("http://example.com/3");
    AddDesktopEntry(m_data, "web.desktop", "web \"unbalanced %u");
    OpenInBrowser("http://example.com/4");
    AddDesktopEntry(m_data, "web.desktop", "web " + std::string(240, 'o') + " %u");
    // The address grows to 299 bytes, so the line would be 245 + 1 + 299 = 545 bytes, over the
    // limit, and is refused.
    OpenInBrowser("http://example.com/" + std::string(280, 'p'));
    EXPECT_EQ(m_started.size(), 2u);
    OpenInBrowser("mailto:someone@example.com");
    EXPECT_EQ(m_started.size(), 2u);
}

TEST_F(BrowserLauncher, DefaultRunStartsProgramWithoutShell)
{
    // The real run step, with a recording script standing in for the browser.
    SetBrowserLaunchHooks({[this](const QUrl& url) {
                               m_shellOpened.push_back(url.toString().toStdString());
                               return false;
                           },
                           {}});
    std::string dir = testenv::MakeTempDir("fakebrowser");
    std::string script = dir + "/record.sh";
    std::string out = dir + "/args.txt";
    // The script writes to a temporary file and renames it, so the file the test waits for only
    // appears once it is complete.
    WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + out + ".tmp\" && mv \"" + out + ".tmp\" \"" + out + "\"\n");
    ::chmod(script.c_str(), 0755);
    SetDefaultBrowser("x-scheme-handler/http", "rec.desktop", m_config + "/mimeapps.list");
    AddDesktopEntry(m_data, "rec.desktop", script + " --one %u");

    const std::string address = "http://example.com/x;touch$(echo%20pwned)&y=`id`";
    OpenInBrowser(address);
    ASSERT_TRUE(testenv::WaitFor([&] { return fs::exists(out); }, 20000));
    std::ifstream in(out);
    std::string a1, a2, extra;
    std::getline(in, a1);
    std::getline(in, a2);
    EXPECT_EQ(a1, "--one");
    EXPECT_EQ(a2, address);
    EXPECT_FALSE(std::getline(in, extra));
    // A shell reading the address could have created this file; its absence shows the address was
    // passed as one plain argument.
    EXPECT_FALSE(fs::exists("pwned"));
}
