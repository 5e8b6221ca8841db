/*
 * Checks SettingsStore, which keeps the program's options in a per-user INI profile and exposes
 * them as fields (Load/Save) and as direct Get/Set calls. Each test first calls testenv::FreshHome
 * so that ProfilePath() points into an empty home. The tests cover defaults, the one-time move of
 * a legacy file from the program folder into the profile, and how damaged or oversized profiles
 * are copied aside and rewritten. They also cover range checks on numbers, byte-exact folder
 * names, and the rule that the profile is reopened only after it changes; inotify counts the file
 * opens. The last test resolves relative recording folders against the profile's folder.
 */
#include "settings/RecordFolder.h"
#include "settings/SettingsStore.h"
#include "support/TestEnv.h"

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {
void WriteFile(const std::string& path, const std::string& bytes)
{
    // Binary mode writes CR, NUL and other bytes unchanged. The temporary stream closes at the end
    // of the statement, so the file is complete before the next line runs.
    std::ofstream(path, std::ios::binary) << bytes;
}
}

TEST(SettingsStore, FreshProfileGivesDefaults)
{
    testenv::FreshHome();
    std::string folder = testenv::MakeTempDir("prog") + "/";
    SettingsStore s(folder);
    // The store already reports the profile as its source right after construction, before any
    // Load.
    EXPECT_EQ(s.source(), SettingsStore::SourceProfile);
    s.Load();
    // With no profile, savepath defaults to the program folder given to the constructor.
    EXPECT_EQ(s.savepath, folder);
    EXPECT_EQ(s.useskin, 1);
    EXPECT_EQ(s.fps, 8);
    EXPECT_EQ(s.row, 0);
    EXPECT_EQ(s.col, 0);
    EXPECT_EQ(s.ssdevdlg, 1);
    EXPECT_EQ(s.tmlabel, 1);  // agrees with what the capture worker stamps
    EXPECT_EQ(s.topmost, 0);
    EXPECT_EQ(s.windowLeft + s.windowTop + s.windowRight + s.windowBottom, 0);
    EXPECT_EQ(s.run + s.hide + s.record, 0);
    EXPECT_EQ(s.face, 1);
    EXPECT_EQ(s.rinterval, 1);
    EXPECT_EQ(s.GetString("camera", "size0", "640x480"), "640x480");
    EXPECT_EQ(s.GetString("main", "savepath"), "");
    // Load and the Get calls create no profile file.
    EXPECT_FALSE(fs::exists(SettingsStore::ProfilePath()));  // reading writes nothing
}

TEST(SettingsStore, SaveAndLoadRoundTrip)
{
    std::string home = testenv::FreshHome();
    std::string folder = testenv::MakeTempDir("prog") + "/";
    SettingsStore a(folder);
    a.Load();
    a.savepath = "/srv/录像/";
    a.fps = 25;
    a.row = 3;
    a.col = 4;
    a.hide = 1;
    a.rinterval = 0;
    a.windowRight = -7;
    a.Save();
    // rfind with position 0 is a prefix test: the profile must sit under the home's .config
    // folder, in the kProfileOrganization folder.
    EXPECT_TRUE(SettingsStore::ProfilePath().rfind(home + "/.config/" + kProfileOrganization + "/Wardex.ini", 0) == 0);

    SettingsStore b(folder);
    b.Load();
    EXPECT_EQ(b.savepath, "/srv/录像/");
    EXPECT_EQ(b.fps, 25);
    EXPECT_EQ(b.row, 3);
    EXPECT_EQ(b.col, 4);
    EXPECT_EQ(b.hide, 1);
    EXPECT_EQ(b.rinterval, 0);
    EXPECT_EQ(b.windowRight, -7);

    // SetInt and SetSavePath write straight to the profile and return whether that write worked.
    EXPECT_TRUE(b.SetInt("main", "topmost", 1));
    EXPECT_EQ(b.GetInt("main", "topmost", 0), 1);
    EXPECT_TRUE(b.SetSavePath("/x/"));
    EXPECT_EQ(b.GetString("main", "savepath"), "/x/");
}

TEST(SettingsStore, NonNumberReadsAsDefault)
{
    testenv::FreshHome();
    SettingsStore s(testenv::MakeTempDir("prog"));
    fs::create_directories(fs::path(SettingsStore::ProfilePath()).parent_path());
    WriteFile(SettingsStore::ProfilePath(), "[main]\nfps=abc\nrow=\n");
    // A value that is not a number, or is empty, gives the caller's default.
    EXPECT_EQ(s.GetInt("main", "fps", 8), 8);
    EXPECT_EQ(s.GetInt("main", "row", 5), 5);
}

TEST(SettingsStore, FailedWriteIsIgnored)
{
    testenv::FreshHome();
    std::string home = testenv::MakeTempDir("ro");
    // The profile folder is a file: nothing can be written, nothing may crash.
    setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
    WriteFile(home + "/cfg", "not a folder");
    SettingsStore s(testenv::MakeTempDir("prog"));
    // The write fails and reports it; Save on the next line must not throw either.
    EXPECT_FALSE(s.SetInt("main", "fps", 3));
    s.Save();
    // Nothing was stored, so the default comes back.
    EXPECT_EQ(s.GetInt("main", "fps", 8), 8);
    // Gives the following tests a writable home again.
    testenv::FreshHome();
}

TEST(SettingsStore, MigratesLegacyFileOnce)
{
    testenv::FreshHome();
    std::string folder = testenv::MakeTempDir("prog") + "/";
    // A Windows-made file: CRLF, odd case, blanks, quotes, a path with backslashes, GB18030 text.
    std::string gbFolder = "D:\\\xBC\xE0\xBF\xD8\xC2\xBC\xCF\xF1\\";  // D:\监控录像\ in GB18030
    // The legacy file sits in the program folder. Its section and key names differ in case from
    // the store's, it has blanks around '=', and the path is quoted.
    WriteFile(folder + "Wardex.ini",
              "[MAIN]\r\n SavePath = \"" + gbFolder + "\"\r\nfps=12\r\nROW = 2\r\ncol=2\r\n"
              "tmlabel=0\r\n[Auto]\r\nrun=1\r\nhide=1\r\n[window]\r\nleft=-5\r\n");
    {
        SettingsStore s(folder);
        EXPECT_EQ(s.source(), SettingsStore::SourceProfile);
        // Constructing the store alone moves the settings and deletes the legacy file.
        EXPECT_FALSE(fs::exists(folder + "Wardex.ini"));
        // The legacy file's non-UTF-8 text comes back as UTF-8, and the quotes are removed.
        EXPECT_EQ(s.GetString("main", "savepath"), "D:\\监控录像\\");
        EXPECT_EQ(s.GetInt("main", "fps", 0), 12);
        EXPECT_EQ(s.GetInt("main", "row", 0), 2);
        EXPECT_EQ(s.GetInt("main", "tmlabel", 1), 0);
        EXPECT_EQ(s.GetInt("auto", "run", 0), 1);
        EXPECT_EQ(s.GetInt("auto", "hide", 0), 1);
        EXPECT_EQ(s.GetInt("window", "left", 0), -5);
        // Migration writes the defaults of keys the legacy file lacks into the profile.
        EXPECT_EQ(s.GetInt("detect", "face", 0), 1);  // missing in the file: its default is stored
    }
    // The second start finds no file and leaves the profile alone.
    SettingsStore t(folder);
    // t finds no legacy file, so this value is the only change made to the profile.
    t.SetInt("main", "fps", 30);
    SettingsStore u(folder);
    // A later start does not migrate again, so the 30 survives.
    EXPECT_EQ(u.GetInt("main", "fps", 0), 30);
}

namespace {
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator reads every byte, NUL included. The extra parentheses keep the line from
    // being parsed as a function declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteProfile(const std::string& text)
{
    // The profile's folder may not exist yet in a fresh home.
    fs::create_directories(fs::path(SettingsStore::ProfilePath()).parent_path());
    WriteFile(SettingsStore::ProfilePath(), text);
}

// A small legacy file with values in two sections, shared by the migration tests.
const char* const kLegacy = "[main]\nsavepath=/srv/old/\nfps=12\n[auto]\nhide=1\n";
}

TEST(SettingsStore, LegacyFileStaysWhenTheProfileCannotBeWritten)
{
    // Each case makes the profile impossible to write in its own way. The legacy file must then
    // stay byte for byte, and no profile may appear.
    struct Case { const char* name; std::function<void(const std::string& home)> breakProfile; };
    const Case cases[] = {
        {"config home is a file", [](const std::string& home) {
             WriteFile(home + "/cfg", "not a folder");
             setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
         }},
        {"profile folder is a file", [](const std::string& home) {
             fs::create_directories(home + "/cfg");
             WriteFile(home + "/cfg/" + kProfileOrganization, "not a folder");
             setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
         }},
        {"config home is read-only", [](const std::string& home) {
             fs::create_directories(home + "/cfg");
             fs::permissions(home + "/cfg", fs::perms::owner_read | fs::perms::owner_exec);
             setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
         }},
    };
    for (const Case& c : cases) {
        if (geteuid() == 0 && std::string(c.name) == "config home is read-only")
            continue;  // permissions do not stop root
        std::string home = testenv::FreshHome();
        std::string folder = testenv::MakeTempDir("prog") + "/";
        WriteFile(folder + "Wardex.ini", kLegacy);
        c.breakProfile(home);
        {
            SettingsStore s(folder);
            EXPECT_EQ(s.source(), SettingsStore::SourceProfile) << c.name;
            EXPECT_EQ(ReadAll(folder + "Wardex.ini"), kLegacy) << c.name;
            EXPECT_FALSE(fs::exists(SettingsStore::ProfilePath())) << c.name;
        }
        // Once the profile can be written, the next start moves the settings and the file goes.
        fs::permissions(home + "/cfg", fs::perms::owner_all, fs::perm_options::replace);
        testenv::FreshHome();
        SettingsStore t(folder);
        // The move that failed earlier now succeeds on the first construction, and the legacy file
        // is deleted.
        EXPECT_FALSE(fs::exists(folder + "Wardex.ini")) << c.name;
        EXPECT_EQ(t.GetString("main", "savepath"), "/srv/old/") << c.name;
        EXPECT_EQ(t.GetInt("main", "fps", 0), 12) << c.name;
        EXPECT_EQ(t.GetInt("auto", "hide", 0), 1) << c.name;
    }
}

TEST(SettingsStore, LegacyFileNeverOverwritesAnExistingProfile)
{
    testenv::FreshHome();
    std::string folder = testenv::MakeTempDir("prog") + "/";
    WriteFile(folder + "Wardex.ini", kLegacy);
    {
        SettingsStore first(folder);  // moves the legacy settings into the new profile
        first.Load();
        first.fps = 25;  // the user changes the options afterwards
        first.savepath = "/srv/new/";
        first.Save();
    }
    // An installed program's folder: the legacy file could not be deleted and is found again.
    WriteFile(folder + "Wardex.ini", kLegacy);
    SettingsStore next(folder);
    next.Load();
    // An existing profile wins over a legacy file found again: the user's later changes are kept.
    EXPECT_EQ(next.fps, 25);
    EXPECT_EQ(next.savepath, "/srv/new/");
    // hide=1 comes from the first migration, not from the file found again.
    EXPECT_EQ(next.hide, 1);
    EXPECT_EQ(ReadAll(folder + "Wardex.ini"), kLegacy);  // not migrated, so not deleted either
}

TEST(SettingsStore, LegacyFileIsOpenedOnce)
{
    testenv::FreshHome();
    std::string folder = testenv::MakeTempDir("prog") + "/";
    WriteFile(folder + "Wardex.ini", kLegacy);
    // The watch is made on the legacy file itself before construction, so every open done by the
    // constructor is counted.
    int fd = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, (folder + "Wardex.ini").c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    SettingsStore s(folder);
    int opens = 0;
    // The buffer is aligned so its bytes can be read as inotify_event records.
    alignas(inotify_event) char buf[4096];
    // The non-blocking read returns -1 once the queue is empty. Each record is a header followed
    // by len name bytes, and that total is the step to the next record.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
            opens += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) != 0;
    close(fd);
    // Exactly one open: the migration reads the file once and deletes it without reopening it.
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(s.GetInt("main", "fps", 0), 12);
}

TEST(SettingsStore, GarbageLegacyFileGivesWhatItHolds)
{
    testenv::FreshHome();
    std::string folder = testenv::MakeTempDir("prog") + "/";
    // Binary data around real lines; "fps" alone is no entry; beyond 64 KiB nothing is read.
    std::string bytes = "\x7F" "ELF\x02\x01\x01\x00\x00\n[main]\nfps\nfps=12\n\xFF\xFE\x00\x01\nrow=2\n"s;
    // 70 KiB of filler puts the second [main] past the 64 KiB that is read. The trailing 4 MiB of
    // zeros makes the file much larger still.
    bytes += std::string(70 * 1024, '\x01') + "\n[main]\ncol=5\n" + std::string(4 << 20, '\x00');
    WriteFile(folder + "Wardex.ini", bytes);
    SettingsStore s(folder);
    EXPECT_FALSE(fs::exists(folder + "Wardex.ini"));
    EXPECT_EQ(s.GetInt("main", "fps", 0), 12);
    EXPECT_EQ(s.GetInt("main", "row", 0), 2);
    // col was never read, so migration stored its default 0. The -1 given here is not returned
    // because the key now exists.
    EXPECT_EQ(s.GetInt("main", "col", -1), 0);
}

TEST(SettingsStore, StringsReadBackWhole)
{
    testenv::FreshHome();
    const std::string values[] = {
        "/srv/cams,backup/", "a,b,c", ",", "say \"hi\"", "\"", "C:\\rec\\", "\\\\server\\x41\\",
        " lead", "trail ", "  ", "x=y", "a;b", ";", "#x", "a#b", "@at", "@@", "@", "tab\there",
        "line\nbreak", "cr\r", "a\x01" "1z", "a\x7f", "/srv/监控录像/", "ü é", "\xF0\x9F\x8E\xA5 cam",
        "", "end\\", "\\x41", "[main]", "k=v\n[main]\nfps=1",
    };
    SettingsStore s(testenv::MakeTempDir("prog"));
    for (const std::string& v : values) {
        EXPECT_TRUE(s.SetSavePath(v)) << v;
        EXPECT_EQ(s.GetString("main", "savepath", "<none>"), v) << v;
        // Load must read back the value SetSavePath wrote directly.
        s.Load();
        EXPECT_EQ(s.savepath, v) << v;
        s.savepath = v + "|saved";
        // Save writes the fields, so the value also has to pass through the field path.
        s.Save();
        s.Load();
        EXPECT_EQ(s.savepath, v + "|saved") << v;
        // Save wrote fps=8. Had a value with line breaks leaked into the file, fps would read 1.
        EXPECT_EQ(s.GetInt("main", "fps", 0), 8) << v;  // nothing else disturbed
    }
}

TEST(SettingsStore, HandEditedStringsReadWhole)
{
    struct Case { const char* line; const char* want; };
    const Case cases[] = {
        {"savepath=/srv/cams,backup/", "/srv/cams,backup/"},
        {"savepath=/srv/a, b/", "/srv/a, b/"},
        {"savepath = /srv/blanks/  ", "/srv/blanks/"},
        {"savepath=\"/srv/quoted, x/\"", "/srv/quoted, x/"},
        {"savepath=\" /srv/kept blanks \"", " /srv/kept blanks "},
        {"savepath=/srv/a;b#c=d", "/srv/a;b#c=d"},
        {"savepath=/srv/监控录像/", "/srv/监控录像/"},
        {"savepath=\\\\nas\\share", "\\nas\\share"},
    };
    for (const Case& c : cases) {
        testenv::FreshHome();
        // The update URL holds a comma as well, to check that values with commas are not split.
        WriteProfile(std::string("[main]\n") + c.line + "\nfps=12\n[online]\nupdate=http://h/a,b/Wardex.xml\n");
        SettingsStore s(testenv::MakeTempDir("prog"));
        s.Load();
        EXPECT_EQ(s.savepath, c.want) << c.line;
        EXPECT_EQ(s.fps, 12) << c.line;
        EXPECT_EQ(s.GetString("online", "update"), "http://h/a,b/Wardex.xml") << c.line;
        // Writing other keys leaves the hand-written value as it reads.
        s.SetInt("main", "row", 2);
        s.SetInt("window", "left", 9);
        // SetInt rewrites the file, but the hand-written savepath must still decode to the same
        // text.
        EXPECT_EQ(s.GetString("main", "savepath"), c.want) << c.line;
        EXPECT_EQ(s.GetString("online", "update"), "http://h/a,b/Wardex.xml") << c.line;
        EXPECT_EQ(s.GetInt("main", "row", 0), 2) << c.line;
    }
}

TEST(SettingsStore, DamagedProfileKeepsWhatCanBeRead)
{
    // Junk bytes, a broken section header, a line without '=', a line with an empty name and one
    // with control bytes all come before the valid lines.
    const std::string garbage = "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\xff\xfe\n[unclosed\nno equals sign\n"
                                "=no name\n\x01\x02=\x03\n"s;
    const std::string valid = "[main]\nsavepath=/srv/rec/\nfps=12\n[window]\nleft=5\n";
    struct Case { const char* name; bool loadFirst; };
    // Either Load runs first, or the first write happens without any Load.
    for (const Case& c : {Case{"load, then write", true}, Case{"write at once", false}}) {
        testenv::FreshHome();
        WriteProfile(garbage + valid);
        const std::string bak = SettingsStore::ProfilePath() + ".bak";
        SettingsStore s(testenv::MakeTempDir("prog"));
        if (c.loadFirst) {
            s.Load();
            EXPECT_EQ(s.savepath, "/srv/rec/") << c.name;
            EXPECT_EQ(s.fps, 12) << c.name;
            EXPECT_EQ(s.windowLeft, 5) << c.name;
        }
        // The first write copies the damaged file to .bak unchanged and rewrites the profile from
        // its readable lines plus the new value.
        EXPECT_TRUE(s.SetInt("window", "left", 7)) << c.name;
        EXPECT_EQ(ReadAll(bak), garbage + valid) << c.name;
        EXPECT_EQ(s.GetString("main", "savepath"), "/srv/rec/") << c.name;
        EXPECT_EQ(s.GetInt("main", "fps", 0), 12) << c.name;
        EXPECT_EQ(s.GetInt("window", "left", 0), 7) << c.name;
        // The rewritten profile is clean: the next write makes no further copy.
        EXPECT_EQ(ReadAll(SettingsStore::ProfilePath()).find("PNG"), std::string::npos) << c.name;
        // The copy is removed so the next step can show that Save makes no new one.
        fs::remove(bak);
        s.Save();
        EXPECT_FALSE(fs::exists(bak)) << c.name;
        // Save writes every field from the store's fields. After Load, left holds 5. Without Load,
        // the field still holds its default 0, so the 7 is overwritten either way.
        EXPECT_EQ(s.GetInt("window", "left", 0), c.loadFirst ? 5 : 0) << c.name;  // the cache's value
    }
}

TEST(SettingsStore, CleanProfileGetsNoCopy)
{
    testenv::FreshHome();
    // A comment, a blank line and a section the store does not use must all survive a Load/Save
    // cycle.
    WriteProfile("; my settings\n[main]\nsavepath=/srv/rec/\n\n# note\n[General]\nx=1\n");
    SettingsStore s(testenv::MakeTempDir("prog"));
    s.Load();
    s.Save();
    // A clean profile is never copied.
    EXPECT_FALSE(fs::exists(SettingsStore::ProfilePath() + ".bak"));
    EXPECT_EQ(s.GetString("main", "savepath"), "/srv/rec/");
    std::string text = ReadAll(SettingsStore::ProfilePath());
    EXPECT_NE(text.find("; my settings\n"), std::string::npos);
    EXPECT_NE(text.find("# note\n[General]\nx=1\n"), std::string::npos);
}

TEST(SettingsStore, OutOfRangeNumbersReadAsDefaults)
{
    struct Row { const char* key; const char* stored; int32_t want; };
    // The rows give these ranges. fps is accepted from 1 to 60, otherwise 8. row and col are
    // accepted from 0 to 8, otherwise 0. rinterval is accepted from 0 to 24, otherwise 1. For
    // example, fps=61 reads as 8 and rinterval=25 reads as 1.
    const Row rows[] = {
        {"fps", "0", 8},         {"fps", "-5", 8},        {"fps", "1", 1},         {"fps", "60", 60},
        {"fps", "61", 8},        {"fps", "3000", 8},      {"fps", "4294967295", 8}, {"row", "0", 0},
        {"row", "8", 8},         {"row", "9", 0},         {"row", "-1", 0},        {"col", "1", 1},
        {"col", "8", 8},         {"col", "100", 0},       {"rinterval", "0", 0},   {"rinterval", "24", 24},
        {"rinterval", "25", 1},  {"rinterval", "-1", 1},
    };
    for (const Row& r : rows) {
        testenv::FreshHome();
        WriteProfile(std::string("[main]\n") + r.key + "=" + r.stored + "\n");
        SettingsStore s(testenv::MakeTempDir("prog"));
        s.Load();
        const std::string key = r.key;
        // The fields are atomics, so load() reads them.
        const int32_t got = key == "fps" ? s.fps.load() : key == "row" ? s.row.load()
                          : key == "col" ? s.col.load() : s.rinterval.load();
        EXPECT_EQ(got, r.want) << r.key << "=" << r.stored;
        // The file keeps the value until the options are saved.
        s.SetInt("window", "left", 3);
        // A direct write of another key leaves the out-of-range text in the file as it was stored.
        EXPECT_EQ(s.GetString("main", r.key), r.stored) << r.key << "=" << r.stored;
        s.Save();
        // Save writes the field's corrected value, replacing the stored text.
        EXPECT_EQ(s.GetInt("main", r.key, -99), r.want) << r.key << "=" << r.stored;
    }
}

namespace {
// Opens of one file name in a folder, seen through inotify from the moment of construction.
class OpenCounter {
public:
    // It watches the parent folder, not the file, so opens of a file that is replaced or recreated
    // under the same name are still seen.
    OpenCounter(const std::string& path)
        : m_name(fs::path(path).filename().string()), m_fd(inotify_init1(IN_NONBLOCK))
    {
        inotify_add_watch(m_fd, fs::path(path).parent_path().c_str(), IN_OPEN);
    }
    ~OpenCounter() { close(m_fd); }
    int Count()
    {
        alignas(inotify_event) char buf[8192];
        for (ssize_t n; (n = read(m_fd, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                // len is 0 for events about the watched folder itself. Only events whose name
                // equals the file's name are counted.
                m_count += e->len > 0 && m_name == e->name;
            }
        // m_count keeps growing across calls, so Count gives the total number of opens since
        // construction.
        return m_count;
    }

private:
    std::string m_name;
    int m_fd;
    int m_count = 0;
};
}  // namespace

// The profile is read when it is another file or has changed since the last reading, never again
// for every value.
TEST(SettingsStore, ProfileIsReadAgainOnlyWhenItChanged)
{
    testenv::FreshHome();
    WriteProfile("[main]\nfps=12\nsavepath=/srv/rec/\n[camera]\nsize0=640x480\n");
    SettingsStore s(testenv::MakeTempDir("prog"));
    OpenCounter opens(SettingsStore::ProfilePath());
    s.Load();
    // Load opens the profile once.
    EXPECT_EQ(opens.Count(), 1);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(s.GetInt("main", "fps", 0), 12);
        EXPECT_EQ(s.GetString("main", "savepath"), "/srv/rec/");
        EXPECT_EQ(s.GetSection("camera").size(), 1u);
    }
    // 150 reads of values and sections are served without reopening the file.
    EXPECT_EQ(opens.Count(), 1);

    struct Step {
        const char* what;
        std::function<void()> change;
        int fps;
    };
    // The same-size edit checks that a change is noticed even when the file's size stays the same.
    // After removal, fps gives the caller's default 0.
    const Step steps[] = {
        {"another program rewrites it", [] { WriteProfile("[main]\nfps=20\n"); }, 20},
        {"it is edited in place, same size", [] { WriteProfile("[main]\nfps=21\n"); }, 21},
        {"this program writes it", [&] { s.SetInt("main", "fps", 30); }, 30},
        {"it is removed", [] { fs::remove(SettingsStore::ProfilePath()); }, 0},
    };
    for (const Step& st : steps) {
        st.change();
        const int before = opens.Count();
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(s.GetInt("main", "fps", 0), st.fps) << st.what;
        // Each change may cause at most one reopen over 20 reads.
        EXPECT_LE(opens.Count() - before, 1) << st.what;
    }
}

// A profile far larger than settings ever are is refused as a whole and set aside, as a damaged one
// is; the next write makes a new one.
TEST(SettingsStore, OversizedProfileIsSetAside)
{
    struct Case {
        size_t bytes;
        bool refused;
    };
    // The limit lies between these sizes: 100 bytes under 1 MiB is read, and 1 byte over 1 MiB is
    // refused.
    const Case cases[] = {{1000, false}, {1024 * 1024 - 100, false}, {1024 * 1024 + 1, true}, {10 * 1024 * 1024, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
        testenv::FreshHome();
        std::string text = "[main]\nfps=12\n";
        while (text.size() < c.bytes)
            text += "; " + std::string(std::min<size_t>(78, c.bytes - text.size()), 'x') + "\n";
        text.resize(c.bytes);
        text.back() = '\n';
        WriteProfile(text);
        SettingsStore s(testenv::MakeTempDir("prog"));
        s.Load();
        const std::string bak = SettingsStore::ProfilePath() + ".bak";
        // A refused profile gives no values, so fps keeps its default 8.
        EXPECT_EQ(s.fps, c.refused ? 8 : 12);
        EXPECT_EQ(s.ProfileBackupPath(), c.refused ? bak : "");
        EXPECT_EQ(fs::exists(bak), c.refused);
        if (c.refused) {
            // The copy holds the refused file byte for byte.
            EXPECT_EQ(ReadAll(bak), text);
        }
        EXPECT_TRUE(s.SetInt("window", "left", 3));
        EXPECT_EQ(s.GetInt("window", "left", 0), 3);
        // After refusal, the new profile holds only window/left, so fps is missing and the default
        // 0 is returned.
        EXPECT_EQ(s.GetInt("main", "fps", 0), c.refused ? 0 : 12);
        // Only a refused profile is replaced by a small new file; an accepted one keeps its
        // filler.
        EXPECT_EQ(fs::file_size(SettingsStore::ProfilePath()) < 1000, c.refused);
    }
}

// Linux folder names are bytes: one that is not UTF-8 is kept as it is, through the program's own
// writes and through a hand-written profile, and QSettings reads the same bytes.
TEST(SettingsStore, RecordFolderThatIsNotUtf8IsKeptAsBytes)
{
    // Each name holds bytes that are not valid UTF-8, alone, mixed with a comma, or after valid
    // multibyte text.
    const std::string names[] = {"/srv/caf\xe9/", "/srv/\xbc\xe0\xbf\xd8/", "/srv/\xff\xfe\x80 x,y/", "/srv/监控\xe9/"};
    for (const std::string& folder : names) {
        SCOPED_TRACE(folder);
        testenv::FreshHome();
        SettingsStore s(testenv::MakeTempDir("prog"));
        ASSERT_TRUE(s.SetSavePath(folder));
        const std::string written = ReadAll(SettingsStore::ProfilePath());
        // The written profile is valid UTF-8 even though the folder name is not, so the store must
        // encode the raw bytes.
        EXPECT_TRUE(LegacyIni::IsValidUtf8(written)) << written;
        s.Load();
        EXPECT_EQ(s.savepath, folder);
        EXPECT_EQ(s.GetString("main", "savepath"), folder);
        // A profile holding such encoded bytes counts as clean, so no backup is made.
        EXPECT_EQ(s.ProfileBackupPath(), "");
        QSettings q(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
        // toByteArray gives QSettings' decoding as raw bytes, which must equal the original name.
        EXPECT_EQ(q.value("main/savepath").toByteArray().toStdString(), folder);
        s.savepath = folder;
        ASSERT_TRUE(s.Save());
        s.Load();
        EXPECT_EQ(s.savepath, folder);

        // Written by hand, bytes and all.
        WriteProfile("[main]\nsavepath=" + folder + "\nfps=9\n");
        s.Load();
        EXPECT_EQ(s.savepath, folder);
        EXPECT_EQ(s.fps, 9);
        EXPECT_EQ(s.ProfileBackupPath(), "");
    }
}

// A relative recording folder means the same folder wherever the program is started from: the one
// below the profile's folder.
TEST(RecordFolder, RelativeFolderIsTakenFromTheProfileFolder)
{
    testenv::FreshHome();
    const std::string profileFolder = fs::path(SettingsStore::ProfilePath()).parent_path().string() + "/";
    fs::create_directories(profileFolder + "rec");
    const std::string elsewhere = testenv::MakeTempDir("cwd");
    fs::create_directories(elsewhere + "/rec");
    const fs::path cwd = fs::current_path();
    // The working folder moves to one that also has rec, so a relative name resolved against it
    // would give a different folder.
    fs::current_path(elsewhere);
    struct Case {
        std::string stored;
        std::string folder;
        bool fallback;
    };
    // Relative names are joined to the profile's folder as written, "./" included. A relative name
    // with no existing folder falls back to the default record folder and sets fallback. An
    // absolute name is kept as it is.
    const Case cases[] = {
        {"rec/", profileFolder + "rec/", false},
        {"./rec/", profileFolder + "./rec/", false},
        {"missing/", GetDefaultRecordFolder(), true},
        {elsewhere + "/rec/", elsewhere + "/rec/", false},
    };
    for (const Case& c : cases) {
        const SaveFolderChoice choice = ChooseSaveFolder(c.stored);
        EXPECT_EQ(choice.folder, c.folder) << c.stored;
        EXPECT_EQ(choice.fallback, c.fallback) << c.stored;
        EXPECT_EQ(AbsoluteRecordFolder(c.stored).front(), '/') << c.stored;
    }
    // Restores the working folder for the tests that follow.
    fs::current_path(cwd);
}
