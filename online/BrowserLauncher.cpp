/*
 * Opens web addresses in the user's browser. OpenInBrowser checks the address, then tries the
 * desktop's URL handler through ShellOpen; failing that, it finds the default browser's desktop
 * entry through the XDG mimeapps.list files and data folders, turns its Exec= line into an
 * argument vector and spawns it with no shell. The two outward steps go through hooks kept under a
 * mutex, which CurrentHooks copies out so no hook runs while the lock is held. An atomic flag
 * blocks launches; it is read on entry and again just before spawning.
 */
#include "online/BrowserLauncher.h"

#include "platform/ThreadStart.h"

#include <QDesktopServices>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

// posix_spawnp passes this array on, so the browser inherits this process's environment.
extern char** environ;

namespace {

std::mutex g_hooksMutex;
BrowserLaunchHooks g_hooks;
std::atomic<bool> g_launchesBlocked{false};

bool DefaultShellOpen(const QUrl& url) { return QDesktopServices::openUrl(url); }

// Starts argv[0] (looked up in PATH) in a session of its own and reaps it when it ends.
bool DefaultRun(const std::vector<std::string>& argv)
{
    // With no program name there is nothing to spawn.
    if (argv.empty())
        return false;
    // posix_spawnp takes a null-terminated char* array; the pointers stay valid because argv
    // outlives the call.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return false;
    // A session of its own detaches the browser from this program's terminal and process group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // The p variant searches PATH for argv[0]; no file actions are passed, so the child inherits
    // the open descriptors.
    int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return false;
    // The browser runs either way; without a thread to wait for it (a process limit) its exit
    // status stays unread until this program ends.
    std::thread reaper;
    // The detached thread's only job is the waitpid that keeps the ended child from staying a
    // zombie.
    if (TryStartThread(reaper, [pid] {
            int status = 0;
            // Only an interrupted wait is retried; any other error ends the thread.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }))
        reaper.detach();
    return true;
}

// The copy lets callers run a hook without the lock, so a hook may call SetBrowserLaunchHooks
// without deadlocking.
BrowserLaunchHooks CurrentHooks()
{
    std::lock_guard lock(g_hooksMutex);
    return g_hooks;
}

// stat follows links; a folder or unreadable entry of that name does not count.
bool IsFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A relative or empty value is ignored. Example: XDG_DATA_HOME unset, HOME "/home/a" gives
// "/home/a/.local/share"; with HOME unset too the result is "" and the caller skips it.
std::string HomeFolder(const char* var, const char* underHome)
{
    std::string v = Env(var);
    if (!v.empty() && v[0] == '/')
        return v;
    std::string home = Env("HOME");
    return home.empty() ? std::string() : home + underHome;
}

// The fallback applies only when the variable is unset or empty; empty and relative parts are
// dropped. Example: "/a::b:/c" gives {"/a", "/c"}.
std::vector<std::string> FolderList(const char* var, const char* fallback)
{
    std::string v = Env(var);
    if (v.empty())
        v = fallback;
    std::vector<std::string> out;
    size_t start = 0;
    // "<=" lets the part after the last colon be read; a trailing colon yields one empty part,
    // then start passes the end.
    while (start <= v.size()) {
        size_t end = v.find(':', start);
        if (end == std::string::npos)
            end = v.size();
        std::string part = v.substr(start, end - start);
        if (!part.empty() && part[0] == '/')
            out.push_back(part);
        start = end + 1;
    }
    return out;
}

// Folders holding applications/*.desktop, most important first.
std::vector<std::string> DataFolders()
{
    // The user's folder precedes the system ones, so a user's own entry wins.
    std::vector<std::string> out;
    std::string home = HomeFolder("XDG_DATA_HOME", "/.local/share");
    if (!home.empty())
        out.push_back(home);
    for (const std::string& d : FolderList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        out.push_back(d);
    return out;
}

// mimeapps.list files, most important first.
std::vector<std::string> MimeAppsFiles()
{
    // Order: user config, system config folders, then applications/mimeapps.list in each data
    // folder, user first.
    std::vector<std::string> out;
    std::string config = HomeFolder("XDG_CONFIG_HOME", "/.config");
    if (!config.empty())
        out.push_back(config + "/mimeapps.list");
    for (const std::string& d : FolderList("XDG_CONFIG_DIRS", "/etc/xdg"))
        out.push_back(d + "/mimeapps.list");
    for (const std::string& d : DataFolders())
        out.push_back(d + "/applications/mimeapps.list");
    return out;
}

// Strips spaces, tabs and CRs at both ends; an all-blank line gives "".
std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string UnescapeValue(const std::string& raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            char n = raw[++i];
            switch (n) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\'; out += n; break;  // left for the Exec quoting rules
            }
        } else {
            out += raw[i];
        }
    }
    return out;
}

// The field codes that stand for the address or file to open.
bool IsPlaceholderLetter(char c) { return c == '1' || c == 'u' || c == 'U' || c == 'f' || c == 'F'; }

}  // namespace

// The whole set is replaced; an empty member makes later calls use the default.
BrowserLaunchHooks SetBrowserLaunchHooks(const BrowserLaunchHooks& hooks)
{
    std::lock_guard lock(g_hooksMutex);
    BrowserLaunchHooks previous = g_hooks;
    g_hooks = hooks;
    return previous;
}

void SetLaunchesBlocked(bool blocked) { g_launchesBlocked.store(blocked); }
bool LaunchesBlocked() { return g_launchesBlocked.load(); }

bool ShellOpen(const QUrl& url)
{
    if (LaunchesBlocked())
        return false;
    BrowserLaunchHooks h = CurrentHooks();
    return h.shellOpen ? h.shellOpen(url) : DefaultShellOpen(url);
}

bool IsOpenableWebAddress(const std::string& address)
{
    size_t rest = 0;
    auto startsWith = [&](const char* scheme) {
        size_t n = std::char_traits<char>::length(scheme);
        if (address.size() < n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i])
                return false;
        rest = n;
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://"))
        return false;
    if (address.size() == rest || address[rest] == '/' || address[rest] == '\\')
        return false;  // no host
    // The whole address, scheme included, is scanned, since it becomes a single argument of the
    // spawned browser.
    for (size_t i = 0; i < address.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(address[i]);
        if (c <= 0x20 || c == 0x7F || c == '"')
            return false;
        // No-break space U+00A0 and ideographic space U+3000 are blanks too.
        if (c == 0xC2 && i + 1 < address.size() && static_cast<unsigned char>(address[i + 1]) == 0xA0)
            return false;
        // compare clamps to the bytes left, so a cut-off sequence at the end does not match.
        if (c == 0xE3 && address.compare(i, 3, "\xE3\x80\x80") == 0)
            return false;
    }
    return true;
}

// Scans line by line; each header switches inGroup, so a repeated group is read again. The first
// line whose trimmed key equals key decides, so "Exec[de]" never matches "Exec". The length limit
// counts the value after unescaping, and an over-long value is refused rather than passed over for
// a later line.
bool QueryDefaultValue(const std::string& file, const std::string& group, const std::string& key,
                       std::string& value)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        if (t[0] == '[') {
            inGroup = t == "[" + group + "]";
            continue;
        }
        if (!inGroup)
            continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos || Trim(t.substr(0, eq)) != key)
            continue;
        std::string v = UnescapeValue(Trim(t.substr(eq + 1)));
        if (v.size() > kMaxKeyValueBytes)
            return false;
        value = v;
        return true;
    }
    return false;
}

// Types are tried in order, each through every list file, each list's ids split on ';'. Ids
// holding '/' or ".." are skipped so the path stays inside an applications folder.
bool FindDefaultBrowserCommand(std::string& command)
{
    const std::vector<std::string> lists = MimeAppsFiles();
    const std::vector<std::string> data = DataFolders();
    for (const char* type : {"x-scheme-handler/http", "text/html"}) {
        for (const std::string& list : lists) {
            std::string ids;
            if (!QueryDefaultValue(list, "Default Applications", type, ids))
                continue;
            size_t start = 0;
            while (start < ids.size()) {
                size_t end = ids.find(';', start);
                if (end == std::string::npos)
                    end = ids.size();
                std::string id = Trim(ids.substr(start, end - start));
                start = end + 1;
                if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos)
                    continue;
                for (const std::string& d : data) {
                    std::string path = d + "/applications/" + id;
                    if (!IsFile(path))
                        continue;
                    // The first installed default browser decides; when its command cannot be
                    // read (missing, over-long) nothing is started.
                    return QueryDefaultValue(path, "Desktop Entry", "Exec", command) && !command.empty();
                }
            }
        }
    }
    return false;
}

// A quoted placeholder wins over an earlier bare one, and its opening quote is cut too. Examples:
// `b --new "%u" -x` gives `b --new `; `b %U` gives `b `; `b %f "%u"` gives `b %f `; `a %%u` is
// unchanged because %% is skipped.
std::string CutAtPlaceholder(const std::string& command)
{
    size_t quoted = std::string::npos, bare = std::string::npos;
    for (size_t i = 0; i + 1 < command.size(); ++i) {
        if (command[i] != '%')
            continue;
        if (command[i + 1] == '%') {  // an escaped percent sign
            ++i;
            continue;
        }
        if (!IsPlaceholderLetter(command[i + 1]))
            continue;
        if (bare == std::string::npos)
            bare = i;
        // Quoted means a double quote right before '%' and right after the letter.
        if (i > 0 && command[i - 1] == '"' && i + 2 < command.size() && command[i + 2] == '"') {
            quoted = i - 1;
            break;
        }
    }
    size_t cut = quoted != std::string::npos ? quoted : bare;
    return cut == std::string::npos ? command : command.substr(0, cut);
}

// The limit counts the cut command, one space and the address together.
bool BuildBrowserCommandLine(const std::string& command, const std::string& address,
                             std::string& commandLine)
{
    std::string line = CutAtPlaceholder(command) + " " + address;
    if (line.size() > kMaxCommandLineBytes)
        return false;
    commandLine = line;
    return true;
}

// Example: `app --flag "a b" %U` gives {"app", "--flag", "a b"}. A quote may open inside a word
// (`x"y z"` gives "xy z"), and `""` yields an empty argument because it sets inArg.
bool SplitDesktopExec(const std::string& command, std::vector<std::string>& argv)
{
    std::vector<std::string> out;
    std::string current;
    bool inArg = false, inQuotes = false;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (inQuotes) {
            // Inside quotes only these four characters are escapable; any other backslash is kept
            // with what follows.
            if (c == '\\' && i + 1 < command.size() &&
                (command[i + 1] == '"' || command[i + 1] == '`' || command[i + 1] == '$' ||
                 command[i + 1] == '\\')) {
                current += command[++i];
            } else if (c == '"') {
                inQuotes = false;
            } else {
                current += c;
            }
            continue;
        }
        // A run of blanks ends at most one argument; inArg stays false, so no empty ones appear.
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inArg)
                out.push_back(current);
            current.clear();
            inArg = false;
            continue;
        }
        inArg = true;
        if (c == '"') {
            inQuotes = true;
        } else if (c == '%') {
            // A '%' as the last character has no code and fails the split.
            if (i + 1 >= command.size())
                return false;
            char code = command[++i];
            if (code == '%')
                current += '%';
            else if (std::string("ickdDnNvmfFuU").find(code) == std::string::npos)
                return false;
            // Every other known field code has no value here and is dropped.
            else if (current.empty() && (i + 1 == command.size() || command[i + 1] == ' ' ||
                                         command[i + 1] == '\t'))
                inArg = false;  // an argument that was only the field code disappears
        } else {
            current += c;
        }
    }
    if (inQuotes)
        return false;
    if (inArg)
        out.push_back(current);
    // An empty command, or one made only of field codes, has no program to run.
    if (out.empty())
        return false;
    argv = std::move(out);
    return true;
}

// The URL is parsed tolerantly; an invalid one, or a shell open that fails, falls through to the
// desktop-entry route. The command line is built only to apply its length limit. The command is
// cut again before splitting, so the placeholder and everything after it are dropped, and the
// address alone is appended.
void OpenInBrowser(const std::string& address)
{
    if (LaunchesBlocked() || !IsOpenableWebAddress(address))
        return;
    QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())),
             QUrl::TolerantMode);
    if (url.isValid() && ShellOpen(url))
        return;
    std::string command;
    if (!FindDefaultBrowserCommand(command))
        return;
    std::string commandLine;
    if (!BuildBrowserCommandLine(command, address, commandLine))
        return;
    std::vector<std::string> argv;
    if (!SplitDesktopExec(CutAtPlaceholder(command), argv))
        return;
    argv.push_back(address);  // one argument as it stands: no quoting rule or field code applies
    // Checked again because the lookup reads files, and closing may have begun meanwhile.
    if (LaunchesBlocked())
        return;
    BrowserLaunchHooks h = CurrentHooks();
    if (h.run)
        h.run(argv);
    else
        DefaultRun(argv);
}
