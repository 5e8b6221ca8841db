/*
 * Tests the plain text scanning that reads the update document. FindElementValue returns the raw
 * text between the first exact "<tag>" and the next "</", without trimming and without
 * understanding XML. ParseUpdateDocument fills only the UpdateInfo fields whose elements it finds
 * and succeeds only when a version element exists. FindScriptsSection cuts out the text between
 * "<scripts" and "</scripts>". ParseScripts reads that section's path and root attributes and its
 * script entries. NormalizeFolderText turns slashes into backslashes and adds a trailing one.
 */
#include "online/UpdateDocument.h"

#include <gtest/gtest.h>

namespace {

// One lookup: the document, the tag, whether it should be found, and the value expected if it is.
struct ElementCase {
    const char* what;
    std::string doc;
    const char* tag;
    bool found;
    std::string value;
};

}  // namespace

TEST(UpdateDocument, SimpleElementsAreRawSubstrings)
{
    // The value is kept raw, spaces and newlines included. A tag matches only as "<tag>" with its
    // closing ">", so "<downurl2>", "<Version>" and "<version a=…>" do not match "downurl" or
    // "version".
    const ElementCase cases[] = {
        {"exact", "<version>2014.2</version>", "version", true, "2014.2"},
        {"trailing newline kept", "<version>2014.2\n</version>", "version", true, "2014.2\n"},
        {"trailing space kept", "<version>2014.2 </version>", "version", true, "2014.2 "},
        {"leading blanks kept", "<help>  http://h/ </help>", "help", true, "  http://h/ "},
        {"any closing tag ends it", "<name>ab</x>cd</name>", "name", true, "ab"},
        {"first opening tag wins", "<ad>1</ad><ad>2</ad>", "ad", true, "1"},
        {"downurl ignores downurl2", "<downurl2>B</downurl2><downurl>A</downurl>", "downurl", true, "A"},
        {"downurl2 itself", "<downurl2>B</downurl2><downurl>A</downurl>", "downurl2", true, "B"},
        {"only downurl2 present", "<downurl2>B</downurl2>", "downurl", false, ""},
        {"case sensitive", "<Version>2014.2</Version>", "version", false, ""},
        {"no closing", "<version>2014.2", "version", false, ""},
        {"empty value", "<news></news>", "news", true, ""},
        {"nested text is not understood", "<bbs><![CDATA[x]]></bbs>", "bbs", true, "<![CDATA[x]]>"},
        {"attribute on the tag is another tag", "<version a=\"1\">9</version>", "version", false, ""},
    };
    for (const auto& c : cases) {
        // "unchanged" shows that a failed lookup leaves the output untouched.
        std::string value = "unchanged";
        EXPECT_EQ(FindElementValue(c.doc, c.tag, value), c.found) << c.what;
        EXPECT_EQ(value, c.found ? c.value : std::string("unchanged")) << c.what;
    }
}

TEST(UpdateDocument, DocumentFillsOnlyFoundFieldsAndBbsFillsBlog)
{
    UpdateInfo info;
    info.helpUrl = "https://default/help/wardex.html";
    info.downUrl = "old-down";
    info.mailUrl = "old-mail";
    const std::string doc =
        "<?xml version=\"1.0\"?><update><downurl2>http://d2/</downurl2><name>Wardex</name>"
        "<version>2014.3</version><downurl>http://d/</downurl><bbs>http://bbs/</bbs>"
        "<news>n</news><ad>a</ad></update>";
    EXPECT_TRUE(ParseUpdateDocument(doc, info));
    EXPECT_EQ(info.name, "Wardex");
    EXPECT_EQ(info.version, "2014.3");
    EXPECT_EQ(info.downUrl, "http://d/");
    EXPECT_EQ(info.downUrl2, "http://d2/");
    EXPECT_EQ(info.bbsUrl, "http://bbs/");
    // With no separate blog element, blogUrl takes the bbs value. Without bbs it stays empty, as
    // noBbs shows.
    EXPECT_EQ(info.blogUrl, "http://bbs/");
    EXPECT_EQ(info.news, "n");
    EXPECT_EQ(info.ad, "a");
    // Fields with no element keep whatever value they held before.
    EXPECT_EQ(info.helpUrl, "https://default/help/wardex.html");  // no help element
    EXPECT_EQ(info.mailUrl, "old-mail");                          // no mailme element
    EXPECT_TRUE(info.scripts.empty());

    UpdateInfo noBbs;
    EXPECT_TRUE(ParseUpdateDocument("<version>1</version><mailme>http://m/</mailme>", noBbs));
    EXPECT_EQ(noBbs.blogUrl, "");
    EXPECT_EQ(noBbs.mailUrl, "http://m/");
}

TEST(UpdateDocument, PageWithoutVersionIsNoUpdateDocument)
{
    UpdateInfo info;
    EXPECT_FALSE(ParseUpdateDocument("<html><body>Please log in</body></html>", info));
    EXPECT_FALSE(ParseUpdateDocument("", info));
    EXPECT_FALSE(ParseUpdateDocument("<version>2014.2", info));  // never closed
    // An empty version element still counts, so the check is only whether the element exists.
    EXPECT_TRUE(ParseUpdateDocument("<version></version>", info));
    EXPECT_EQ(info.version, "");
}

TEST(UpdateDocument, ScriptsSectionWithRootsAndTwoEntries)
{
    UpdateInfo info;
    // Attribute values lose their surrounding spaces, tabs and newlines.
    const std::string doc =
        "<version>2014.2</version>\n"
        "<scripts path=\" scripts/daily \" root=\" http://r.example/s/ \" root2=\"\thttp://m.example/s/\n\">\n"
        "  <script name=\"motion\" desc=\"Motion alarm\" ver=\"3\"/>\n"
        "  <script name=\"night\" desc=\"夜间\" ver=\"1.2\"/>\n"
        "</scripts>";
    EXPECT_TRUE(ParseUpdateDocument(doc, info));
    // The path is normalized: slashes become backslashes and a trailing backslash is added.
    EXPECT_EQ(info.scriptPath, "scripts\\daily\\");
    EXPECT_EQ(info.scriptRoot, "http://r.example/s/");
    EXPECT_EQ(info.scriptRoot2, "http://m.example/s/");
    ASSERT_EQ(info.scripts.size(), 2u);
    // Each entry's file is its name plus ".txt", and both download addresses are a root followed
    // by that file.
    EXPECT_EQ(info.scripts[0], (ScriptEntry{"motion", "Motion alarm", "3", "motion.txt",
                                            "http://r.example/s/motion.txt",
                                            "http://m.example/s/motion.txt"}));
    EXPECT_EQ(info.scripts[1], (ScriptEntry{"night", "夜间", "1.2", "night.txt",
                                            "http://r.example/s/night.txt",
                                            "http://m.example/s/night.txt"}));
}

TEST(UpdateDocument, ScriptsEdgeCases)
{
    struct Case {
        const char* what;
        std::string section;
        std::string path, root, root2;
        std::vector<ScriptEntry> entries;
    };
    // A missing path gives ".\\", and missing roots keep their earlier values. desc defaults to
    // the name. A missing ver gives an empty one without stopping the walk, while a script without
    // a name ends it. root2 is only searched for after root's position. A value without a closing
    // quote counts as absent.
    const Case cases[] = {
        {"no path gives dot backslash, roots keep earlier values",
         "<scripts><script name=\"a\" ver=\"1\"/>",
         ".\\", "R/", "R2/",
         {{"a", "a", "1", "a.txt", "R/a.txt", "R2/a.txt"}}},
        {"desc missing: desc is the name, next entry keeps its own desc",
         "<scripts root=\"r/\"><script name=\"a\" ver=\"1\"/><script name=\"b\" desc=\"B\" ver=\"2\"/>",
         ".\\", "r/", "R2/",
         {{"a", "a", "1", "a.txt", "r/a.txt", "R2/a.txt"}, {"b", "B", "2", "b.txt", "r/b.txt", "R2/b.txt"}}},
        {"ver missing: empty ver, the walk goes on",
         "<scripts><script name=\"a\" desc=\"A\"/><script name=\"b\" desc=\"B\" ver=\"2\"/><script name=\"c\" ver=\"3\"/>",
         ".\\", "R/", "R2/",
         {{"a", "A", "", "a.txt", "R/a.txt", "R2/a.txt"},
          {"b", "B", "2", "b.txt", "R/b.txt", "R2/b.txt"},
          {"c", "c", "3", "c.txt", "R/c.txt", "R2/c.txt"}}},
        {"script without name ends the walk",
         "<scripts><script name=\"a\" ver=\"1\"/><script desc=\"x\"/>",
         ".\\", "R/", "R2/",
         {{"a", "a", "1", "a.txt", "R/a.txt", "R2/a.txt"}}},
        {"root2 before root is not found after it",
         "<scripts root2=\"x/\" root=\"y/\">",
         ".\\", "y/", "R2/", {}},
        {"unterminated value is no attribute",
         "<scripts path=\"abc",
         ".\\", "R/", "R2/", {}},
    };
    for (const auto& c : cases) {
        UpdateInfo info;
        info.scriptRoot = "R/";
        info.scriptRoot2 = "R2/";
        // Each case starts with roots "R/" and "R2/", so a case can show whether the section
        // replaced them.
        ParseScripts(c.section, info);
        EXPECT_EQ(info.scriptPath, c.path) << c.what;
        EXPECT_EQ(info.scriptRoot, c.root) << c.what;
        EXPECT_EQ(info.scriptRoot2, c.root2) << c.what;
        EXPECT_EQ(info.scripts, c.entries) << c.what;
    }
}

TEST(UpdateDocument, ScriptsSectionNeedsBothMarkers)
{
    std::string section;
    EXPECT_FALSE(FindScriptsSection("<scripts root=\"r/\"><script name=\"a\" ver=\"1\"/>", section));
    // The closing marker must come after the opening one.
    EXPECT_FALSE(FindScriptsSection("</scripts><scripts>", section));
    ASSERT_TRUE(FindScriptsSection("x<scripts a=\"1\">y</scripts>z", section));
    // The section runs from the opening marker up to, but not including, "</scripts>".
    EXPECT_EQ(section, "<scripts a=\"1\">y");

    UpdateInfo info;
    info.scriptPath = "keep";
    // With no closing marker, the script fields are not touched even though the document parses.
    ParseUpdateDocument("<version>1</version><scripts root=\"r/\"><script name=\"a\" ver=\"1\"/>", info);
    EXPECT_EQ(info.scriptPath, "keep");
    EXPECT_TRUE(info.scripts.empty());
}

TEST(UpdateDocument, NormalizeFolderText)
{
    // Empty text and single characters come back unchanged, "/" included. Longer text has its
    // slashes turned into backslashes and ends with one. Length counts characters, not bytes: "中"
    // stays as it is, but "中文" gains a backslash.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"a", "a"},           {"/", "/"},
        {"ab", "ab\\"},     {"a/b", "a\\b\\"},    {"a\\b\\", "a\\b\\"},
        {"a/b/", "a\\b\\"}, {"中", "中"},         {"中文", "中文\\"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(NormalizeFolderText(in), out) << in;
}
