/*
 * Fetches documents over HTTP or HTTPS with libcurl. Perform runs one GET into a Transfer; its
 * callbacks write the body to a string or a file descriptor, cap it at kMaxDocumentBytes and
 * record when data last came, and the progress callback aborts on a global cancel or once nothing
 * has arrived for the receive time-out. DownloadToCache streams the body into a temporary file in
 * the user's cache folder, reads it back and deletes it; DownloadToMemory keeps it in memory and
 * returns it as newline-ended lines. Both settings are process-wide atomics that any thread may
 * change, even during a transfer.
 */
#include "online/HttpDownload.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serves as the connect time-out and as the idle limit that OnProgress enforces.
std::atomic<int> g_receiveTimeoutMs{10000};
std::atomic<bool> g_cancelled{false};

using Clock = std::chrono::steady_clock;

// call_once makes concurrent first transfers wait until the single curl_global_init has finished.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer: where the body goes, how much came, and when anything last arrived.
struct Transfer {
    // When memory is set the body goes there and fd is ignored.
    std::string* memory = nullptr;  // body in memory, or
    int fd = -1;                    // body into this file
    size_t received = 0;
    bool failedWrite = false;
    Clock::time_point lastActivity = Clock::now();
    // The dlnow value OnProgress last saw.
    curl_off_t lastDlNow = 0;
};

// Short writes are continued and EINTR retried; a zero or failed write fails the whole body.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The running total is checked before anything is stored, so nothing past the cap is kept;
// returning fewer bytes than given makes curl abort with a write error.
size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    t->lastActivity = Clock::now();
    if (t->received + bytes > kMaxDocumentBytes) {
        t->failedWrite = true;
        return 0;  // makes curl fail the transfer
    }
    t->received += bytes;
    if (t->memory) {
        t->memory->append(data, bytes);
    } else if (!WriteAll(t->fd, data, bytes)) {
        t->failedWrite = true;
        return 0;
    }
    return bytes;
}

// Headers count as activity, so a server that is still sending headers is not timed out.
size_t OnHeader(char*, size_t size, size_t count, void* user)
{
    static_cast<Transfer*>(user)->lastActivity = Clock::now();
    return size * count;
}

// Called about once a second at least, also while connecting: ends the transfer when the program
// cancels downloads or nothing has arrived for the receive time-out.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (g_cancelled.load())
        return 1;
    auto now = Clock::now();
    // Growth in dlnow counts as activity as well.
    if (dlnow != t->lastDlNow) {
        t->lastDlNow = dlnow;
        t->lastActivity = now;
    }
    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->lastActivity);
    // The limit is read on each call, so a change takes effect mid-transfer. Example: limit 10000,
    // last activity 10.2 s ago gives 1, curl aborts and Perform returns 0.
    return idle.count() >= g_receiveTimeoutMs.load() ? 1 : 0;
}

// Runs one GET of url into t; returns the HTTP status of the final answer, or 0 without one.
long Perform(const std::string& url, Transfer& t, const char* userAgent)
{
    if (g_cancelled.load())
        return 0;
    GlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl)
        return 0;
    // At least 1 ms, since 0 would mean libcurl's own connect time-out.
    const long timeoutMs = std::max(1, g_receiveTimeoutMs.load());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for time-outs, which matters on threads other than the main
    // one.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Only http and https, on the first request and on each of at most 5 redirects.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // Refuses early when the server announces a larger size; OnBody enforces the cap otherwise.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxDocumentBytes));
    if (userAgent)
        curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Proxies: libcurl follows http_proxy, https_proxy and no_proxy of the environment.
    t.lastActivity = Clock::now();
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // A status is read only for a completed transfer whose body was accepted; anything else
    // reports 0.
    if (rc == CURLE_OK && !t.failedWrite)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

// Drops everything from the first NUL on.
std::string UpToNul(const std::string& bytes)
{
    size_t nul = bytes.find('\0');
    return nul == std::string::npos ? bytes : bytes.substr(0, nul);
}

// Starting at 1 skips the root "/"; every prefix is tried, and the final stat is needed because
// EEXIST may name a file rather than a folder.
bool MakeFolder(const std::string& path)
{
    // Creates each missing level; the last one private to the user.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// XDG_CACHE_HOME if absolute, else HOME/.cache, else /tmp; trailing slashes are trimmed before the
// fixed subfolder and its closing '/' are added. Example: "/c//" gives "/c/" plus the subfolder.
std::string DownloadCacheFolder()
{
    std::string base;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h == '/')
        base = std::string(h) + "/.cache";
    else
        base = "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/Wardex/";
}

bool DownloadToCache(const std::string& url, std::string& text)
{
    text.clear();
    std::string folder = DownloadCacheFolder();
    // The trailing '/' is removed before the folder is created.
    if (!MakeFolder(folder.substr(0, folder.size() - 1)))
        return false;
    std::string name = folder + "Wardex.xml.XXXXXX";
    // mkstemp replaces the XXXXXX in place and opens a new file that only this user can read.
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    Transfer t;
    t.fd = fd;
    long status = Perform(url, t, "Wardex");
    bool ok = status >= 200 && status <= 299;
    std::string bytes;
    // The body is read back from the start of the file it was written to.
    if (ok && ::lseek(fd, 0, SEEK_SET) == 0) {
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            // A read error fails the call, and the bytes read so far are thrown away.
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
            bytes.append(buf, static_cast<size_t>(n));
        }
    } else {
        ok = false;
    }
    ::close(fd);
    ::unlink(name.c_str());  // nothing is kept on disk, whatever happened
    if (ok)
        text = UpToNul(bytes);
    return ok;
}

// Returns 0 on success, kNoAnswer with no HTTP answer, else the status, for example 404; each call
// sends a new random agent.
uint32_t DownloadToMemory(const std::string& url, std::string& text)
{
    text.clear();
    std::string body;
    Transfer t;
    t.memory = &body;
    std::string agent = MakeRandomAgent();
    long status = Perform(url, t, agent.c_str());
    if (status <= 0)
        return kNoAnswer;
    if (status < 200 || status > 299)
        return static_cast<uint32_t>(status);
    body = UpToNul(body);
    // Each piece up to a '\n' is stored with one '\n', so "a\nb" gives "a\nb\n" and "a\n" stays
    // "a\n"; CRs are kept, and an empty body gives "".
    size_t start = 0;
    while (start < body.size()) {
        size_t nl = body.find('\n', start);
        size_t end = nl == std::string::npos ? body.size() : nl;
        text.append(body, start, end - start);
        text += '\n';
        start = end + 1;
    }
    return 0;
}

// Inclusive range in either order: (9, 0) gives 0 to 9.
int RandomBetween(int a, int b)
{
    int lo = std::min(a, b), hi = std::max(a, b);
    return lo + std::rand() % (hi - lo + 1);
}

// "0." followed by ten random digits, such as "0.4817203956".
std::string MakeRandomAgent()
{
    std::string agent = "0.";
    for (int i = 0; i < 10; ++i)
        agent += static_cast<char>('0' + RandomBetween(9, 0));
    return agent;
}

void SetReceiveTimeoutMs(int ms) { g_receiveTimeoutMs.store(ms); }
int ReceiveTimeoutMs() { return g_receiveTimeoutMs.load(); }
// While set, running transfers abort at their next progress call and new ones return 0 without
// connecting.
void SetDownloadsCancelled(bool cancelled) { g_cancelled.store(cancelled); }
bool DownloadsCancelled() { return g_cancelled.load(); }
