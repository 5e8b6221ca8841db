/*
 * Checks the logon autostart entry: how the executable path is quoted for the Exec key, that a
 * full entry passes the desktop validator and reads back to the same path, which folders the user
 * and all-users entries go to, and how entries are written, rewritten and removed. ParseExec reads
 * an entry back the way a desktop environment does, so the tests compare decoded paths rather than
 * escaped text. The fixture gives each test a fresh home and points the all-users folder at a
 * temporary one. Its TearDown waits for the background worker, so the worker's writes cannot spill
 * into the next test.
 */
#include "options/RunAtLogon.h"

#include "support/TestEnv.h"

#include "platform/ThreadStart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary, so two reads compare equal only when every byte, line endings
// included, is the same.
std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The value of key in a desktop entry text, still escaped as in the file.
std::string RawValue(const std::string& entry, const std::string& key)
{
    // A line counts only when it starts with the key followed by '='. rfind from position 0 is a
    // prefix test, so a key that merely contains the name does not match.
    std::istringstream in(entry);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    // A sentinel that no expected value equals, so an absent key fails the comparison visibly.
    return "<missing>";
}

// Reads an Exec value the way a desktop environment does: string escapes first, then quoting,
// then the doubled percent sign.
std::vector<std::string> ParseExec(const std::string& raw)
{
    std::string v;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            char c = raw[++i];
            v += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '\\' ? '\\' : '?';
        } else {
            v += raw[i];
        }
    }
    // Second pass: arguments are split on plain spaces only, and a space inside double quotes
    // stays in its argument.
    std::vector<std::string> args;
    size_t i = 0;
    while (i < v.size()) {
        if (v[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (v[i] == '"') {
            ++i;
            while (i < v.size() && v[i] != '"') {
                // Inside quotes a backslash drops out only before one of the four reserved
                // characters (double quote, backquote, dollar, backslash). A reserved character
                // without it gives a one-element sentinel result, which then fails the callers'
                // size check of two.
                if (v[i] == '\\' && i + 1 < v.size() &&
                    std::string("\"`$\\").find(v[i + 1]) != std::string::npos)
                    ++i;
                else if (std::string("\"`$\\").find(v[i]) != std::string::npos)
                    return {"<unescaped reserved character>"};
                arg += v[i++];
            }
            // Running off the end before the closing quote is reported the same way.
            if (i == v.size())
                return {"<unterminated quote>"};
            ++i;
        } else {
            while (i < v.size() && v[i] != ' ')
                arg += v[i++];
        }
        // Third pass: %% becomes %, so 100%% gives 100%, while a lone % would be a field code and
        // is reported.
        std::string out;
        for (size_t k = 0; k < arg.size(); ++k) {
            if (arg[k] == '%') {
                if (k + 1 < arg.size() && arg[k + 1] == '%')
                    ++k;
                else
                    return {"<field code>"};
            }
            out += arg[k];
        }
        args.push_back(out);
    }
    return args;
}

// Gives each test a fresh home, so the user entry lands under it, and a temporary all-users
// folder. The this-user override is cleared and the all-users one set, since tests outside the
// fixture may leave either changed.
class RunAtLogonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = testenv::FreshHome();
        allUsers = testenv::MakeTempDir("xdg-autostart");
        SetAutostartFolderOverride(false, "");
        SetAutostartFolderOverride(true, allUsers);
    }
    // Waits for any queued background call, so it finishes inside this test's folders.
    void TearDown() override { WaitRunAtLogonProc(); }

    fs::path UserEntry() const { return fs::path(home) / ".config/autostart" / kAutostartFileName; }
    fs::path AllUsersEntry() const { return fs::path(allUsers) / kAutostartFileName; }

    std::string home;
    std::string allUsers;
};

}  // namespace

// Each case wraps the path in double quotes, puts a backslash before the double quote, $,
// backquote and backslash, and doubles %. Spaces and non-ASCII text are left untouched.
TEST(RunAtLogon, QuotesTheExecutableAsOneArgument)
{
    struct Case {
        std::string path;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/wardex", "\"/usr/bin/wardex\""},
        {"/opt/My Apps/wardex", "\"/opt/My Apps/wardex\""},
        {"/opt/a\"b/wardex", "\"/opt/a\\\"b/wardex\""},
        {"/opt/$HOME/wardex", "\"/opt/\\$HOME/wardex\""},
        {"/opt/`id`/wardex", "\"/opt/\\`id\\`/wardex\""},
        {"/opt/back\\slash/wardex", "\"/opt/back\\\\slash/wardex\""},
        {"/opt/100%/wardex", "\"/opt/100%%/wardex\""},
        {"/opt/监控/wardex", "\"/opt/监控/wardex\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuoteExecArgument(c.path), c.quoted) << c.path;
}

TEST(RunAtLogon, EntryStartsThePathWithAutoSwitch)
{
    const std::string entry = BuildAutostartEntry("/opt/My Apps/wardex");
    // rfind from 0 checks that the entry begins with the group header.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_EQ(RawValue(entry, "Type"), "Application");
    EXPECT_EQ(RawValue(entry, "Name"), "Wardex");
    EXPECT_EQ(RawValue(entry, "Exec"), "\"/opt/My Apps/wardex\" /auto");
    EXPECT_EQ(RawValue(entry, "Icon"), "wardex");
    // The entry is one the desktop's own checker takes.
    const std::string file = testenv::MakeTempDir("autostart") + "/Wardex.desktop";
    std::ofstream(file) << entry;
    const std::string cmd = "desktop-file-validate '" + file + "' 2>&1";
    // std::system returns 0 only when the shell ran the validator and it exited with success. On
    // failure, the entry text is printed with the assertion.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << entry;
}

TEST(RunAtLogon, ExecLineReadsBackAsTheSamePath)
{
    // Each path holds something the Exec value must escape: a quote, $, a backquote, one or two
    // backslashes, %, a tab, a newline, a space, or text that would otherwise read as the field
    // code %u.
    const std::vector<std::string> paths = {
        "/usr/bin/wardex", "/opt/My Apps/wardex", "/opt/a\"b/w", "/opt/$HOME/w", "/opt/`x`/w",
        "/opt/back\\slash/w", "/opt/two\\\\back/w", "/opt/100%/w", "/opt/tab\there/w",
        "/opt/new\nline/w", "/opt/监控 录像/w", "/opt/%u/w"};
    for (const std::string& p : paths) {
        const auto args = ParseExec(RawValue(BuildAutostartEntry(p), "Exec"));
        // Any sentinel from ParseExec has one element, so this assertion stops the test at the
        // first path that did not read back.
        ASSERT_EQ(args.size(), 2u) << p;
        EXPECT_EQ(args[0], p);
        EXPECT_EQ(args[1], "/auto");
    }
}

TEST(RunAtLogon, DefaultFoldersFollowXdg)
{
    // With both overrides cleared, AutostartFolder falls back to the environment.
    SetAutostartFolderOverride(false, "");
    SetAutostartFolderOverride(true, "");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string savedValue = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(AutostartFolder(false), "/somewhere/config/autostart");
    setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
    EXPECT_EQ(AutostartFolder(false), std::string(std::getenv("HOME")) + "/.config/autostart");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(AutostartFolder(false), std::string(std::getenv("HOME")) + "/.config/autostart");
    unsetenv("WARDEX_AUTOSTART_ALL_USERS_DIR");
    // Without the variable, the all-users folder is the system-wide XDG one.
    EXPECT_EQ(AutostartFolder(true), "/etc/xdg/autostart");
    setenv("WARDEX_AUTOSTART_ALL_USERS_DIR", "/opt/site/autostart", 1);
    EXPECT_EQ(AutostartFolder(true), "/opt/site/autostart");
    unsetenv("WARDEX_AUTOSTART_ALL_USERS_DIR");
    setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);

    // A non-empty override replaces the computed all-users folder. Fixture tests reset it in
    // SetUp.
    SetAutostartFolderOverride(true, "/tmp/elsewhere");
    EXPECT_EQ(AutostartFolder(true), "/tmp/elsewhere");
}

TEST_F(RunAtLogonTest, ThisUserEntryIsCreatedWithItsFolder)
{
    // The folder starts missing, so the call must create .config/autostart itself.
    ASSERT_FALSE(fs::exists(fs::path(home) / ".config/autostart"));
    // Argument 0 writes this user's entry and 1 the all-users one, as the checks in the following
    // tests show.
    EXPECT_TRUE(SetRunAtLogon(0));
    ASSERT_TRUE(fs::exists(UserEntry()));
    EXPECT_FALSE(fs::exists(AllUsersEntry()));
    const auto args = ParseExec(RawValue(ReadFile(UserEntry()), "Exec"));
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], RunningExecutablePath());
    EXPECT_EQ(args[1], "/auto");
    // The recorded path names the same file as the running binary.
    EXPECT_TRUE(fs::equivalent(args[0], "/proc/self/exe"));
}

TEST_F(RunAtLogonTest, WritingTwiceLeavesOneEntryWithTheSameContent)
{
    ASSERT_TRUE(SetRunAtLogon(0));
    const std::string first = ReadFile(UserEntry());
    // A second write must replace the entry in place rather than add a copy.
    ASSERT_TRUE(SetRunAtLogon(0));
    EXPECT_EQ(ReadFile(UserEntry()), first);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(UserEntry().parent_path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{kAutostartFileName});  // no temporary files left
}

TEST_F(RunAtLogonTest, AllUsersChoiceWritesTheAllUsersFolder)
{
    // Choice 1 writes only the all-users entry.
    EXPECT_TRUE(SetRunAtLogon(1));
    EXPECT_TRUE(fs::exists(AllUsersEntry()));
    EXPECT_FALSE(fs::exists(UserEntry()));
    // Once with and once without the all-users choice: one entry under each root.
    EXPECT_TRUE(SetRunAtLogon(0));
    EXPECT_TRUE(fs::exists(UserEntry()));
    // Both entries carry the same content, whichever root holds them.
    EXPECT_EQ(ReadFile(UserEntry()), ReadFile(AllUsersEntry()));
}

TEST_F(RunAtLogonTest, UnwritableAllUsersFolderFallsBackToThisUser)
{
    // A folder below a regular file can be neither created nor written, whoever runs the test.
    const std::string dir = testenv::MakeTempDir("blocked");
    std::ofstream(dir + "/file") << "x";
    // The override names a folder below the regular file made above.
    SetAutostartFolderOverride(true, dir + "/file/autostart");
    // The call still reports success, having written this user's entry instead.
    EXPECT_TRUE(SetRunAtLogon(1));
    EXPECT_TRUE(fs::exists(UserEntry()));
    EXPECT_FALSE(fs::exists(dir + "/file/autostart"));
}

TEST_F(RunAtLogonTest, RemovalDeletesBothEntries)
{
    ASSERT_TRUE(SetRunAtLogon(1));
    ASSERT_TRUE(SetRunAtLogon(0));
    // RemoveRunAtLogon takes no choice and clears both roots.
    EXPECT_TRUE(RemoveRunAtLogon());
    EXPECT_FALSE(fs::exists(UserEntry()));
    EXPECT_FALSE(fs::exists(AllUsersEntry()));
    EXPECT_TRUE(RemoveRunAtLogon());  // nothing left to remove is fine
}

TEST_F(RunAtLogonTest, RemovalOfThisUserEntryWhenAllUsersOneStays)
{
    ASSERT_TRUE(SetRunAtLogon(0));
    // An all-users entry that cannot be removed (a non-empty folder stands in for a file this
    // user may not delete).
    fs::create_directories(AllUsersEntry() / "keep");
    // Success only needs this user's entry gone; the all-users one that stays does not make the
    // call fail.
    EXPECT_TRUE(RemoveRunAtLogon());
    EXPECT_FALSE(fs::exists(UserEntry()));
    EXPECT_TRUE(fs::exists(AllUsersEntry()));
}

TEST_F(RunAtLogonTest, WorkerAppliesCallsInOrder)
{
    // For the worker, 1 writes the all-users entry and 0 removes entries, unlike SetRunAtLogon. It
    // returns 0 on each run here.
    EXPECT_EQ(RunAtLogonProc(1), 0u);
    EXPECT_TRUE(fs::exists(AllUsersEntry()));
    EXPECT_EQ(RunAtLogonProc(0), 0u);
    EXPECT_FALSE(fs::exists(AllUsersEntry()));

    // Five rounds of three queued calls. The last call, a write, decides the outcome only if the
    // calls run in the order made. The final 0 must then leave neither entry.
    for (int round = 0; round < 5; ++round) {
        StartRunAtLogonProc(1);
        StartRunAtLogonProc(0);
        StartRunAtLogonProc(1);
        WaitRunAtLogonProc();
        EXPECT_TRUE(fs::exists(AllUsersEntry()));
        StartRunAtLogonProc(0);
        WaitRunAtLogonProc();
        EXPECT_FALSE(fs::exists(AllUsersEntry()));
        EXPECT_FALSE(fs::exists(UserEntry()));
    }
}

TEST_F(RunAtLogonTest, WithoutAThreadTheEntryIsWrittenAtOnce)
{
    // A process limit refuses every new thread: the program goes on and the entry is there.
    SetThreadStartFault([] { return true; });
    // With every thread refused, StartRunAtLogonProc still applies the call itself before
    // returning.
    StartRunAtLogonProc(1);
    WaitRunAtLogonProc();
    // Read before the next call removes the entry again.
    const bool written = fs::exists(AllUsersEntry());
    StartRunAtLogonProc(0);
    WaitRunAtLogonProc();
    // Cleared so later tests can start threads again.
    SetThreadStartFault(nullptr);
    EXPECT_TRUE(written);
    EXPECT_FALSE(fs::exists(AllUsersEntry()));
}
