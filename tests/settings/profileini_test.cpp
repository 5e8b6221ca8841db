/*
 * Checks that ProfileIni turns any text into a one-line INI value and back, and reads the escapes,
 * quotes and @ forms that hand-edited or QSettings-written files hold. It also checks that
 * QSettings and ProfileIni read each other's files unchanged, and where SetValue puts a new or
 * replaced key. Unreadable lines are dropped and mark the profile as not clean, while the readable
 * lines around them still give their values. A missing file differs from one that cannot be read.
 * SettingsStore copies a damaged profile aside and still loads what it can read.
 */
#include "settings/ProfileIni.h"
#include "settings/SettingsStore.h"
#include "support/TestEnv.h"

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {
// Each text has to survive both EncodeValue/DecodeValue and an exchange with QSettings. The set
// holds INI separators, quotes, backslashes, edge blanks, control characters, non-ASCII text, the
// empty string, and texts that only look like escapes or @ forms. The NUL entry is built with the
// s suffix so the NUL and the "1" after it stay inside the string.
const std::string kTexts[] = {
    "/srv/cams,backup/", "a, b", "say \"hi\"", "C:\\rec\\", " lead", "trail ", "x=y", "a;b", "#x",
    "@at", "@@x", "tab\there", "line\nbreak", "nul\0" "1"s, "a\x01" "f", "/srv/监控录像/",
    "\xF0\x9F\x8E\xA5", "", "\\x41", "@Invalid()",
};
}

TEST(ProfileIni, EncodedValuesDecodeToTheSameText)
{
    for (const std::string& t : kTexts) {
        const std::string encoded = ProfileIni::EncodeValue(t);
        // An encoded value must fit on one line, so it may hold no line break and no NUL. The
        // search set is built as a std::string because a plain literal would end at the NUL.
        EXPECT_EQ(encoded.find_first_of("\n\r"s + '\0'), std::string::npos) << t;
        EXPECT_EQ(ProfileIni::DecodeValue(encoded), t) << encoded;
        // DecodeValue trims blanks and tabs around a value, so EncodeValue has to protect a text's
        // own edge blanks, such as " lead" and "trail ".
        EXPECT_EQ(ProfileIni::DecodeValue("  " + encoded + "\t"), t) << encoded;
    }
}

TEST(ProfileIni, DecodesHandWrittenValues)
{
    struct Case { const char* raw; std::string want; };
    // Unquoted values lose their edge blanks, and quoted parts are kept as written without the
    // quotes. Known escapes (\t, \x hex giving a UTF-8 character, octal) are decoded, while an
    // unknown escape or a trailing backslash stays literal. "@@" loses one "@", but a lone "@x" is
    // unchanged. @String() and a quoted @ByteArray() are unwrapped. ";" and "#" inside a value do
    // not start a comment.
    const Case cases[] = {
        {"/srv/cams,backup/", "/srv/cams,backup/"}, {" a , b ", "a , b"}, {"\"a , b\"", "a , b"},
        {"\"quoted\" and not", "quoted and not"},   {"\"unterminated", "unterminated"},
        {"a\\tb", "a\tb"},                          {"\\x4e2d", "中"},   {"\\101", "A"},
        {"keep\\q", "keep\\q"},                     {"end\\", "end\\"},  {"@@x", "@x"},
        {"@x", "@x"},                               {"a;b # c", "a;b # c"},
        {"@String(nul\\0\\x31)", "nul\0" "1"s},          {"\"@ByteArray(x,y)\"", "x,y"},
        {"@@String(x)", "@String(x)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProfileIni::DecodeValue(c.raw), c.want) << c.raw;
}

TEST(ProfileIni, QSettingsAndTheStoreReadEachOthersFiles)
{
    testenv::FreshHome();
    std::string dir = testenv::MakeTempDir("ini");
    // What the store writes, QSettings reads the same.
    ProfileIni ours;
    for (size_t i = 0; i < std::size(kTexts); ++i)
        ours.SetValue("main", "k" + std::to_string(i), kTexts[i]);
    // ASSERT, because checking a file that was never written would only give misleading failures.
    ASSERT_TRUE(ours.Write(dir + "/ours.ini"));
    {
        QSettings q(QString::fromStdString(dir + "/ours.ini"), QSettings::IniFormat);
        EXPECT_EQ(q.status(), QSettings::NoError);
        for (size_t i = 0; i < std::size(kTexts); ++i) {
            QVariant v = q.value(QString("main/k%1").arg(i));
            // No text, not even one starting with "@", may be read by QSettings as a type other
            // than QString.
            EXPECT_EQ(v.typeId(), QMetaType::QString) << kTexts[i];
            EXPECT_EQ(v.toString().toStdString(), kTexts[i]);
        }
    }
    // What QSettings writes, the store reads the same, and a rewrite keeps it.
    {
        QSettings q(QString::fromStdString(dir + "/qt.ini"), QSettings::IniFormat);
        for (size_t i = 0; i < std::size(kTexts); ++i)
            q.setValue(QString("main/k%1").arg(i), QString::fromStdString(kTexts[i]));
        // QSettings stores an integer here, not a string; the store must still read it, as the
        // text "-7".
        q.setValue("window/left", -7);
    }
    ProfileIni theirs = ProfileIni::Read(dir + "/qt.ini");
    // clean() is true only when every line of the file could be parsed.
    EXPECT_TRUE(theirs.clean());
    theirs.SetValue("window", "top", "1");
    // Rewriting after one added key must keep every value QSettings wrote, and it must still
    // decode the same way.
    ASSERT_TRUE(theirs.Write(dir + "/qt.ini"));
    const ProfileIni again = ProfileIni::Read(dir + "/qt.ini");
    for (size_t i = 0; i < std::size(kTexts); ++i) {
        EXPECT_EQ(again.Value("main", "k" + std::to_string(i)), kTexts[i]);
    }
    EXPECT_EQ(again.Value("window", "left"), "-7");
    EXPECT_EQ(again.Value("window", "top"), "1");
}

TEST(ProfileIni, SetValuePlacesAndReplaces)
{
    // The text has CRLF line ends, a comment before any section, a blank line, and [main]
    // appearing twice.
    ProfileIni p = ProfileIni::Parse("; head\r\n[main]\r\nfps=1\r\nrow=2\r\n\r\n[auto]\r\nrun=0\r\n[main]\r\nfps=3\r\n");
    EXPECT_TRUE(p.clean());
    EXPECT_EQ(p.Value("main", "fps"), "3");  // the last one wins, as in QSettings
    // Section names are case-sensitive.
    EXPECT_EQ(p.Value("Main", "fps"), std::nullopt);
    p.SetValue("main", "fps", "8");
    p.SetValue("main", "col", "4");
    p.SetValue("detect", "face", "1");
    // CRLF becomes LF. The first [main] keeps its fps line, now 8. The later duplicate fps=3 is
    // gone, and the new key col goes into the last [main]. An unknown section is added at the end
    // after a blank line.
    EXPECT_EQ(p.Text(), "; head\n[main]\nfps=8\nrow=2\n\n[auto]\nrun=0\n[main]\ncol=4\n\n[detect]\nface=1\n");
    EXPECT_EQ(p.Value("main", "fps"), "8");
}

TEST(ProfileIni, UnreadableLinesAreLeftOut)
{
    struct Case { std::string text; bool clean; };
    // The first four texts hold only lines the parser accepts, even a key before any section. Each
    // later text adds exactly one line that cannot be read: a broken section header, a name with
    // no '=', an empty name, an embedded NUL, invalid UTF-8, or a leading binary line.
    const Case cases[] = {
        {"[main]\nfps=1\n", true},
        {"\xEF\xBB\xBF[main]\nfps=1\n", true},
        {"[main]\nfps=1\n; c\n# c\n\n  \n", true},
        {"key=before any section\n[main]\nfps=1\n", true},
        {"[main]\n[broken\nfps=1\n", false},
        {"[main]\nfps\nfps=1\n", false},
        {"[main]\n=1\nfps=1\n", false},
        {"[main]\nfps=1\x00\n"s + "fps=1\n", false},
        {"[main]\n\xC3\x28=1\nfps=1\n", false},
        {"\x1f\x8b\x08\x00\n[main]\nfps=1\n"s, false},
    };
    for (const Case& c : cases) {
        ProfileIni p = ProfileIni::Parse(c.text);
        EXPECT_EQ(p.clean(), c.clean) << c.text;
        // Unreadable lines are skipped one by one, so fps=1 is still found in every case.
        EXPECT_EQ(p.Value("main", "fps"), "1") << c.text;
        // Text() leaves the unreadable lines out, so reparsing its output is always clean.
        EXPECT_TRUE(ProfileIni::Parse(p.Text()).clean()) << c.text;
    }
}

TEST(ProfileIni, MissingAndUnreadableFiles)
{
    std::string dir = testenv::MakeTempDir("ini");
    ProfileIni missing = ProfileIni::Read(dir + "/none.ini");
    // A missing file is no error: it does not exist, but it counts as readable and simply gives no
    // values.
    EXPECT_FALSE(missing.exists());
    EXPECT_TRUE(missing.readable());
    ProfileIni folder = ProfileIni::Read(dir);
    EXPECT_TRUE(folder.exists());
    // A folder at the path exists but cannot be read as a profile.
    EXPECT_FALSE(folder.readable());
    // Write must fail on a folder path and leave the folder in place.
    EXPECT_FALSE(ProfileIni().Write(dir));  // a folder is never replaced
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST(ProfileIni, StoreReportsTheCopyOfADamagedProfile)
{
    testenv::FreshHome();
    SettingsStore s(testenv::MakeTempDir("prog"));
    fs::create_directories(fs::path(SettingsStore::ProfilePath()).parent_path());
    std::ofstream(SettingsStore::ProfilePath(), std::ios::binary) << "[main]\nfps=12\n";
    s.Load();
    // A clean profile leaves the backup path empty.
    EXPECT_EQ(s.ProfileBackupPath(), "");
    std::ofstream(SettingsStore::ProfilePath(), std::ios::binary) << "\x89\x01garbage\n[main]\nfps=12\n";
    s.Load();
    // After a damaged file is loaded, the whole file is copied next to the profile with ".bak"
    // appended, and that path is reported.
    EXPECT_EQ(s.ProfileBackupPath(), SettingsStore::ProfilePath() + ".bak");
    // The readable lines after the damage still set fps.
    EXPECT_EQ(s.fps, 12);
    EXPECT_TRUE(fs::exists(SettingsStore::ProfilePath() + ".bak"));
}
