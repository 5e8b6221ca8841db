/*
 * Writes or removes a desktop-entry file in an XDG autostart folder, so that the running
 * executable is started with the '/auto' argument at logon. The folder comes first from an
 * override set by SetAutostartFolderOverride, then from environment variables, then from fixed
 * defaults. The entry text is built from the title and the quoted executable path, and QSaveFile
 * replaces the file in one step. StartRunAtLogonProc hands each write or removal to a single
 * worker thread, which is joined before the next request starts and by WaitRunAtLogonProc.
 */
#include "options/RunAtLogon.h"

#include <unistd.h>

#include "settings/SettingsStore.h"
#include "platform/ThreadStart.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

const char* const kAutostartFileName = "Wardex.desktop";

namespace {

// Guards both override strings, since AutostartFolder also runs on the worker thread while the UI
// thread may set an override.
std::mutex g_folderMutex;
std::string g_userOverride;
std::string g_allUsersOverride;

QString ToQPath(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }

std::string EntryPath(const std::string& folder)
{
    std::string p = folder;
    // The separator is appended only when missing, so '/x' and '/x/' give the same entry path.
    if (p.empty() || p.back() != '/')
        p += '/';
    return p + kAutostartFileName;
}

// Owner of the writer thread: one at a time, joined before the next starts and at exit.
class RunAtLogonWorker {
public:
    ~RunAtLogonWorker() { Join(); }
    void Start(int enabled)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Joining first keeps one writer at a time, so an earlier request finishes before a later
        // one starts; the lock makes Start and Join wait on each other.
        if (m_thread.joinable())
            m_thread.join();
        // Without a thread (a process limit) the entry is written here and now.
        if (!TryStartThread(m_thread, [enabled] { RunAtLogonProc(enabled); }))
            RunAtLogonProc(enabled);
    }
    void Join()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::thread m_thread;
};

RunAtLogonWorker& Worker()
{
    static RunAtLogonWorker worker;
    return worker;
}

}  // namespace

std::string AutostartFolder(bool allUsers)
{
    {
        std::lock_guard<std::mutex> lock(g_folderMutex);
        const std::string& o = allUsers ? g_allUsersOverride : g_userOverride;
        if (!o.empty())
            return o;
    }
    if (allUsers) {
        // Only an absolute value is used; an unset, empty or relative variable falls back to the
        // default.
        if (const char* d = std::getenv("WARDEX_AUTOSTART_ALL_USERS_DIR"); d && *d == '/')
            return d;
        return "/etc/xdg/autostart";
    }
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return std::string(x) + "/autostart";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.config/autostart";
    // Last resort, used when HOME is unset or empty.
    return QDir::homePath().toStdString() + "/.config/autostart";
}

void SetAutostartFolderOverride(bool allUsers, const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    (allUsers ? g_allUsersOverride : g_userOverride) = folder;
}

std::string QuoteExecArgument(const std::string& arg)
{
    std::string out = "\"";
    for (char c : arg) {
        // Inside a quoted Exec argument, double quote, backquote, dollar and backslash get a
        // backslash, and '%' is doubled, as the Desktop Entry rules for Exec require.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        else if (c == '%')
            out += '%';
        out += c;
    }
    out += '"';
    return out;
}

std::string EscapeDesktopValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string BuildAutostartEntry(const std::string& exePath)
{
    std::string e;
    e += "[Desktop Entry]\n";
    e += "Type=Application\n";
    e += "Name=" + EscapeDesktopValue(g_strTitle) + "\n";
    // Quoting comes first and value escaping second, so each backslash added by the quoting is
    // doubled again; '/opt/a b/app' becomes "/opt/a b/app" /auto.
    e += "Exec=" + EscapeDesktopValue(QuoteExecArgument(exePath) + " /auto") + "\n";
    // The program's theme icon, the same as the application menu's and the tray's.
    e += "Icon=wardex\n";
    e += "Terminal=false\n";
    e += "X-GNOME-Autostart-enabled=true\n";
    return e;
}

std::string RunningExecutablePath()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The /proc/self/exe link names the running binary; on failure the empty path makes every
    // caller write nothing.
    return ec ? std::string() : exe.string();
}

bool WriteAutostartEntry(const std::string& folder, const std::string& exePath)
{
    if (folder.empty() || exePath.empty())
        return false;
    // mkpath creates any missing parent folders and succeeds when the folder already exists.
    if (!QDir().mkpath(ToQPath(folder)))
        return false;
    QSaveFile file(ToQPath(EntryPath(folder)));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string content = BuildAutostartEntry(exePath);
    // A short write discards the temporary file, so a partial entry never replaces an existing
    // one.
    if (file.write(content.data(), static_cast<qint64>(content.size())) !=
        static_cast<qint64>(content.size())) {
        file.cancelWriting();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return file.commit();
}

bool SetRunAtLogon(int allUsers)
{
    const std::string exe = RunningExecutablePath();
    if (exe.empty())
        return false;
    // When the write to the all-users folder fails, the entry goes to the user folder instead.
    if (allUsers && WriteAutostartEntry(AutostartFolder(true), exe))
        return true;
    // The all-users folder is normally closed to a desktop user: this user's entry does the job.
    return WriteAutostartEntry(AutostartFolder(false), exe);
}

std::string RunAtLogonEntryPath(bool* allUsers)
{
    const std::string all = AutostartFolder(true);
    // The folder is made when missing: what counts is whether the nearest existing one is open.
    std::string probe = all;
    // Walks up to the nearest existing ancestor: for a missing '/etc/xdg/autostart' it tries
    // '/etc/xdg', then '/etc'; reaching '/' stops the walk.
    while (!probe.empty() && ::access(probe.c_str(), F_OK) != 0) {
        const size_t slash = probe.find_last_of('/');
        probe = slash == std::string::npos || slash == 0 ? std::string("/") : probe.substr(0, slash);
        if (probe == "/")
            break;
    }
    // The all-users entry is chosen only when that ancestor is writable; otherwise this user's
    // entry path is returned.
    const bool toAll = !probe.empty() && ::access(probe.c_str(), W_OK) == 0;
    if (allUsers)
        *allUsers = toAll;
    return EntryPath(toAll ? all : AutostartFolder(false));
}

bool RemoveRunAtLogon()
{
    const QString user = ToQPath(EntryPath(AutostartFolder(false)));
    const QString all = ToQPath(EntryPath(AutostartFolder(true)));
    QFile::remove(all);  // permitted only to an administrator; otherwise left alone
    QFile::remove(user);
    const QFileInfo left(user);
    // Success means the user entry is gone, including a dangling link, which exists() alone would
    // miss; the all-users removal does not count.
    return !left.exists() && !left.isSymLink();
}

unsigned RunAtLogonProc(int enabled)
{
    // Enabling always tries the all-users folder first, through SetRunAtLogon(1); the outcome of
    // either branch is dropped.
    if (enabled)
        SetRunAtLogon(1);
    else
        RemoveRunAtLogon();
    return 0;
}

void StartRunAtLogonProc(int enabled) { Worker().Start(enabled); }

void WaitRunAtLogonProc() { Worker().Join(); }
