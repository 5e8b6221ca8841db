/*
 * Tests the two download routines against a local loopback server. DownloadToCache returns true or
 * false and hands back the body exactly as received. DownloadToMemory returns 0 on success, the
 * HTTP status for an error answer, or kNoAnswer when no answer arrives, and it ends every line of
 * the body with a newline. Both routines empty the output text whenever they fail. Both stop at
 * the first NUL in the body, and neither leaves a file in the cache folder. The cancel flag and
 * the receive time-out are process-wide, so the fixture resets them before and after every test.
 */
#include "online/HttpDownload.h"
#include "online/LoopbackServer.h"
#include "support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

// Holds one CRLF line and one bare LF line with no final newline, so it shows the cache method
// keeps bytes as they are while the memory method only adds a closing newline.
const std::string kDoc = "<update>\r\n<version>2014.2</version>\n<downurl>http://d/</downurl></update>";

class HttpDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from a fresh home, so cache and profile files left by an earlier test
        // cannot change its result.
        testenv::FreshHome();
        SetDownloadsCancelled(false);
        SetReceiveTimeoutMs(10000);
    }
    void TearDown() override
    {
        // Restored here as well, because tests that shorten the time-out or set the cancel flag
        // may stop at a failed ASSERT before undoing it.
        SetDownloadsCancelled(false);
        SetReceiveTimeoutMs(10000);
    }
    // Counts entries in the download cache folder, so tests can assert that no file was left
    // behind.
    static size_t FilesInCache()
    {
        std::error_code ec;
        size_t n = 0;
        // With the error_code overload nothing throws, so a missing or unreadable folder ends the
        // loop at once and counts as zero.
        for (auto it = fs::directory_iterator(DownloadCacheFolder(), ec); !ec && it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }
};

}  // namespace

TEST_F(HttpDownload, CacheMethodReadsDocumentAndLeavesNoFile)
{
    loopback::Server server;
    server.Serve("/url/Wardex.xml", kDoc);
    // A non-empty starting value shows the result replaces the text instead of adding to it.
    std::string text = "stale";
    ASSERT_TRUE(DownloadToCache(server.Url("/url/Wardex.xml"), text));
    EXPECT_EQ(text, kDoc);
    // The cache folder is a program subfolder under XDG_CACHE_HOME and ends with a slash.
    EXPECT_EQ(DownloadCacheFolder(), std::string(getenv("XDG_CACHE_HOME")) + "/Wardex/");
    EXPECT_TRUE(fs::is_directory(DownloadCacheFolder()));
    // The file used for the download is removed once it has been read back.
    EXPECT_EQ(FilesInCache(), 0u);
}

TEST_F(HttpDownload, MemoryMethodAppendsEveryLineWithNewline)
{
    loopback::Server server;
    // Each pair is a body and what the memory method returns. "a\nb" gains a final newline and
    // becomes "a\nb\n". A CR stays part of its line. Bodies that already end in a newline, and the
    // empty body, come back unchanged.
    const std::pair<std::string, std::string> bodies[] = {
        {"a\nb", "a\nb\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},  // only the newline separates lines
        {"\n\n", "\n\n"},
        {"", ""},
        {kDoc, "<update>\r\n<version>2014.2</version>\n<downurl>http://d/</downurl></update>\n"},
    };
    int i = 0;
    for (const auto& [body, expected] : bodies) {
        // Each body is served on its own path, "/b0", "/b1" and so on.
        std::string path = "/b" + std::to_string(i++);
        server.Serve(path, body);
        std::string text = "stale";
        EXPECT_EQ(DownloadToMemory(server.Url(path), text), 0u) << body;
        EXPECT_EQ(text, expected) << body;
    }
}

TEST_F(HttpDownload, StatusOutsideSuccessFailsBothMethods)
{
    loopback::Server server;
    server.Serve("/ok201", "<version>1</version>", 201);
    server.Serve("/missing", "not here", 404);
    server.Serve("/broken", "oops", 500);
    server.Handle("/moved", [](const loopback::Server::Request&, int fd) {
        loopback::SendAll(fd, loopback::Server::Answer(302, "", "Location: /ok201\r\n"));
    });
    // memoryStatus is what DownloadToMemory should return: 0 for a 2xx answer, the status for 4xx
    // or 5xx, and kNoAnswer when nothing usable came back. cacheOk is the cache method's result.
    struct Case {
        std::string url;
        uint32_t memoryStatus;
        bool cacheOk;
    };
    const Case cases[] = {
        {server.Url("/ok201"), 0, true},
        {server.Url("/moved"), 0, true},  // redirects are followed
        {server.Url("/missing"), 404, false},
        {server.Url("/broken"), 500, false},
        {loopback::RefusingUrl(), kNoAnswer, false},
        {"ftp://127.0.0.1/x", kNoAnswer, false},  // only http and https
    };
    for (const auto& c : cases) {
        std::string text = "stale";
        EXPECT_EQ(DownloadToMemory(c.url, text), c.memoryStatus) << c.url;
        // Every failure empties the text, even though it held "stale" before the call.
        if (c.memoryStatus != 0) {
            EXPECT_EQ(text, "") << c.url;
        }
        text = "stale";
        EXPECT_EQ(DownloadToCache(c.url, text), c.cacheOk) << c.url;
        if (!c.cacheOk) {
            EXPECT_EQ(text, "") << c.url;
        }
        // Failed downloads leave no partial file in the cache either.
        EXPECT_EQ(FilesInCache(), 0u) << c.url;
    }
}

TEST_F(HttpDownload, BodyEndsAtFirstNul)
{
    loopback::Server server;
    // The length 46 must be given, because constructing from the bare literal would stop at the
    // embedded NUL. The ASSERT below confirms the NUL and the text after it are really in the
    // body.
    const std::string body = std::string("<version>2014.2</version>\0<downurl>x</downurl>", 46);
    ASSERT_EQ(body.size(), 46u);
    server.Serve("/nul", body);
    std::string text;
    ASSERT_TRUE(DownloadToCache(server.Url("/nul"), text));
    EXPECT_EQ(text, "<version>2014.2</version>");
    ASSERT_EQ(DownloadToMemory(server.Url("/nul"), text), 0u);
    // The memory method also stops at the NUL, then adds its usual newline.
    EXPECT_EQ(text, "<version>2014.2</version>\n");
}

TEST_F(HttpDownload, MemoryMethodSendsRandomAgent)
{
    loopback::Server server;
    server.Serve("/a", "x");
    std::string text;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(DownloadToMemory(server.Url("/a"), text), 0u);
    // A user agent is "0." followed by exactly ten digits. The server records one for each of the
    // three requests.
    const std::regex form("0\\.[0-9]{10}");
    for (const std::string& agent : server.Agents())
        EXPECT_TRUE(std::regex_match(agent, form)) << agent;
    EXPECT_EQ(server.Agents().size(), 3u);
}

TEST_F(HttpDownload, StalledServerTimesOut)
{
    // A short time-out keeps the test quick. Both stalls must end through it, since the servers
    // never close on their own.
    SetReceiveTimeoutMs(300);
    // Accepted but never answered, and answered with half a document and then silence.
    loopback::Staller silent;
    // The header promises 1000 bytes but only a short fragment follows, so the client is left
    // waiting in the middle of the body.
    loopback::Staller half("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<version>2014.2</version>");
    for (const std::string& url : {silent.Url(), half.Url()}) {
        std::string text = "stale";
        // A stall reports kNoAnswer even when a 200 header was already received.
        EXPECT_EQ(DownloadToMemory(url, text), kNoAnswer) << url;
        EXPECT_EQ(text, "");
        EXPECT_FALSE(DownloadToCache(url, text)) << url;
        EXPECT_EQ(text, "");
    }
    EXPECT_EQ(FilesInCache(), 0u);
    // Both methods connected to the silent server, so the failure came from the time-out and not
    // from a refused connection.
    EXPECT_GE(silent.Accepted(), 2);
}

TEST_F(HttpDownload, SlowButSteadyBodyIsNotATimeOut)
{
    // The drip takes 4 × 150 ms = 600 ms, which is more than 400 ms, yet succeeds. The time-out
    // therefore applies to each wait for data, not to the whole download.
    SetReceiveTimeoutMs(400);
    loopback::Server server;
    server.Handle("/drip", [](const loopback::Server::Request&, int fd) {
        loopback::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\n");
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            loopback::SendAll(fd, "ab");
        }
    });
    std::string text;
    EXPECT_EQ(DownloadToMemory(server.Url("/drip"), text), 0u);
    EXPECT_EQ(text, "abababab\n");
    EXPECT_TRUE(DownloadToCache(server.Url("/drip"), text));
    EXPECT_EQ(text, "abababab");
}

TEST_F(HttpDownload, CancelledDownloadsFail)
{
    loopback::Server server;
    server.Serve("/a", "<version>1</version>");
    SetDownloadsCancelled(true);
    std::string text;
    EXPECT_EQ(DownloadToMemory(server.Url("/a"), text), kNoAnswer);
    EXPECT_FALSE(DownloadToCache(server.Url("/a"), text));
    // The cancel flag is checked before connecting, so a cancelled call never reaches the server.
    EXPECT_TRUE(server.Paths().empty());  // nothing was even asked
    SetDownloadsCancelled(false);
    EXPECT_EQ(DownloadToMemory(server.Url("/a"), text), 0u);
}

TEST_F(HttpDownload, OversizedDocumentIsRefused)
{
    loopback::Server server;
    // The limit is inclusive. Exactly kMaxDocumentBytes is accepted, and one byte more is refused
    // by both methods.
    server.Serve("/big", std::string(kMaxDocumentBytes + 1, 'x'));
    server.Serve("/fits", std::string(kMaxDocumentBytes, 'y'));
    std::string text;
    EXPECT_EQ(DownloadToMemory(server.Url("/big"), text), kNoAnswer);
    EXPECT_FALSE(DownloadToCache(server.Url("/big"), text));
    EXPECT_TRUE(DownloadToCache(server.Url("/fits"), text));
    EXPECT_EQ(text.size(), kMaxDocumentBytes);
    EXPECT_EQ(FilesInCache(), 0u);
}

TEST_F(HttpDownload, UnwritableCacheFolderFailsOnlyTheCacheMethod)
{
    loopback::Server server;
    server.Serve("/a", "x");
    // A plain file sits where the cache base folder should be, so the cache folder cannot be
    // created under it.
    std::string blocker = testenv::MakeTempDir("cache") + "/file";
    std::ofstream(blocker) << "not a folder";
    setenv("XDG_CACHE_HOME", blocker.c_str(), 1);
    std::string text;
    EXPECT_FALSE(DownloadToCache(server.Url("/a"), text));
    EXPECT_EQ(DownloadToMemory(server.Url("/a"), text), 0u);
    // The memory method needs no folder and still succeeds.
    EXPECT_EQ(text, "x\n");
}

TEST(RandomAgent, RangeAndForm)
{
    struct Case {
        int a, b, lo, hi;
    };
    // The bounds are inclusive and their order does not matter: (9,0) covers the same 0–9 range as
    // (0,9). Equal bounds and negative ranges are covered as well.
    for (const Case& c : {Case{9, 0, 0, 9}, Case{0, 9, 0, 9}, Case{3, 3, 3, 3}, Case{-2, 2, -2, 2}}) {
        std::set<int> seen;
        for (int i = 0; i < 2000; ++i) {
            int v = RandomBetween(c.a, c.b);
            ASSERT_GE(v, c.lo);
            ASSERT_LE(v, c.hi);
            seen.insert(v);
        }
        // 2000 draws over at most ten values are enough to expect every value at least once.
        EXPECT_EQ(static_cast<int>(seen.size()), c.hi - c.lo + 1);  // every value comes up
    }
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(std::regex_match(MakeRandomAgent(), std::regex("0\\.[0-9]{10}")));
}
