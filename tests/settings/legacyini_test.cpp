#include "settings/LegacyIni.h"
#include "support/TestEnv.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}
}

TEST(LegacyIni, PrivateProfileRules)
{
    std::string dir = testenv::MakeTempDir("ini");
    std::string f = dir + "/a.ini";
    std::string longValue(600, 'x');
    WriteFile(f, "; comment\nk=outside\n[one]\nk=first\nk=second\n[two]\n  Key  =  'quoted'  \nempty=\n"
                 "num= 42abc\nneg=-3\nword=abc\nlong=" + longValue + "\nzh=" + std::string(300, 'a') +
                 "\xE4\xB8\xAD\xE6\x96\x87\npath=D:\\rec\\\n");
    const LegacyIni::File ini = LegacyIni::File::Read(f);
    EXPECT_TRUE(ini.exists());
    struct Case { const char* sec; const char* key; std::optional<std::string> want; };
    const Case cases[] = {
        {"ONE", "K", "first"}, {"two", "key", "quoted"}, {"two", "empty", ""},
        {"two", "path", "D:\\rec\\"}, {"two", "missing", std::nullopt}, {"three", "k", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.String(c.sec, c.key), c.want) << c.sec << "/" << c.key;
    EXPECT_EQ(ini.String("two", "long")->size(), 519u);
    EXPECT_EQ(ini.Int("two", "num", 7), 42);
    EXPECT_EQ(ini.Int("two", "neg", 7), -3);
    EXPECT_EQ(ini.Int("two", "word", 7), 0);
    EXPECT_EQ(ini.Int("two", "empty", 7), 7);
    EXPECT_FALSE(LegacyIni::File::Read(dir + "/none.ini").exists());
    EXPECT_EQ(LegacyIni::File::Read(dir + "/none.ini").Int("two", "num", 7), 7);
    EXPECT_FALSE(LegacyIni::File::Read(dir).exists());  // a folder is no settings file
    EXPECT_EQ(LegacyIni::CutUtf8("ab中", 4), "ab");
}

TEST(LegacyIni, SkipsLinesThatAreNotKeyValue)
{
    // A name alone is no entry: the key=value line below it is the one that counts.
    const LegacyIni::File ini = LegacyIni::File::Parse(
        "[main]\nfps\n\x89PNG\x01\x02\n=orphan\nfps=12\n\x00\xFF garbage\nrow = 3\n"s);
    EXPECT_EQ(ini.String("main", "fps"), "12");
    EXPECT_EQ(ini.Int("main", "row", 0), 3);
    EXPECT_EQ(ini.String("main", ""), std::nullopt);
}

TEST(LegacyIni, ReadsOnlyTheFirst64KiB)
{
    std::string dir = testenv::MakeTempDir("ini");
    struct Case { size_t padding; bool rowSeen; };
    // The row line ends right at the limit, crosses it (a cut line is dropped) or lies far beyond.
    const size_t cap = LegacyIni::kMaxFileBytes;
    const Case cases[] = {{1000, true}, {cap - 6, true}, {cap - 3, false}, {1 << 20, false}};
    for (const Case& c : cases) {
        std::string head = "[main]\nfps=12\n";
        std::string pad(c.padding - head.size(), 'x');
        pad.back() = '\n';
        std::string f = dir + "/big.ini";
        WriteFile(f, head + pad + "row=3\n" + std::string(100000, '\xFF'));
        const LegacyIni::File ini = LegacyIni::File::Read(f);
        EXPECT_EQ(ini.Int("main", "fps", 0), 12) << c.padding;
        EXPECT_EQ(ini.Int("main", "row", 0), c.rowSeen ? 3 : 0) << c.padding;
    }
}
