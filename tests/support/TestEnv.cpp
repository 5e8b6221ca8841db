/*
 * Gives each test process one temporary root, made on first use, under which numbered folders, a
 * private HOME/XDG tree and tmpfs mount points are created, plus helpers that pump the Qt event
 * loop, check an AVI with ffprobe, scope environment variables and keep a file open in a child
 * process. The root path and the folder counter are the only shared state; RemoveRoot is meant to
 * run last, after every folder below the root is no longer needed.
 */
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string Root()
{
    // The lambda runs once, on the first call; if mkdtemp fails, a fixed path is used instead.
    static std::string root = [] {
        std::string tmpl = (fs::temp_directory_path() / "wardex-test-XXXXXX").string();
        char* made = mkdtemp(tmpl.data());
        return std::string(made ? made : "/tmp/wardex-test");
    }();
    return root;
}
std::atomic<int> g_counter{0};
}

namespace testenv {

std::string MakeTempDir(const std::string& hint)
{
    // The counter keeps names unique within the process: two calls with hint "t" give "t-1" and
    // then "t-2".
    fs::path p = fs::path(Root()) / (hint + "-" + std::to_string(++g_counter));
    fs::create_directories(p);
    return p.string();
}

std::string FreshHome()
{
    std::string home = MakeTempDir("home");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_VIDEOS_DIR", (home + "/Videos").c_str(), 1);
    fs::create_directories(home + "/.config");
    // A runtime folder as the desktop gives one: the user's alone.
    fs::create_directories(home + "/run");
    // Replace leaves only the owner's read, write and execute bits, which is mode 0700.
    fs::permissions(home + "/run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    return home;
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // After the timeout, pred is checked once more, so a condition that became true during the
        // last pump still counts.
        if (t.elapsed() > timeoutMs)
            return pred();
        // Each pass handles queued events for at most 20 ms and then sleeps, so waiting does not
        // spin the CPU.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void RemoveRoot()
{
    std::error_code ec;
    const fs::path root = Root();
    // Tests make folders read-only on purpose; give the owner back the right to empty them.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are skipped so that permissions change only on folders below the root and not
        // on link targets.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iterator does not visit the root itself, so its permissions are restored separately.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

bool AviPlaysWhole(const std::string& file, int* frames, std::string* problem)
{
    std::string local;
    std::string& why = problem ? *problem : local;
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_frames,nb_read_frames:format=format_name", "-of", "default=nw=1",
                        QString::fromStdString(file)});
    // The long limit allows for -count_frames, which decodes every frame.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        why = "ffprobe failed: " + p.readAllStandardError().toStdString();
        return false;
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    int header = -1, read = -1;
    for (const QString& line : out.split('\n')) {
        if (line.startsWith("nb_frames="))
            header = line.mid(10).toInt();
        else if (line.startsWith("nb_read_frames="))
            read = line.mid(15).toInt();
    }
    if (frames)
        *frames = read;
    // Any text on stderr fails the file even when both counts agree.
    if (!err.isEmpty())
        why = "decoding errors: " + err.toStdString();
    else if (!out.contains("format_name=avi"))
        why = "not an AVI file";
    else if (header <= 0)
        why = "no frame count in the header (not finalised)";
    else if (header != read)
        why = "header counts " + std::to_string(header) + " frames, " + std::to_string(read) + " read";
    else
        return true;
    return false;
}

SmallDisk::SmallDisk(uint64_t bytes, bool readOnly) : m_path(MakeTempDir("disk"))
{
    // mode=0777 lets a test that is not root write in the mount's top folder.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    if (::mount("tmpfs", m_path.c_str(), "tmpfs", flags, options.c_str()) == 0)
        m_mounted = true;
    else
        m_why = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
}

SmallDisk::~SmallDisk()
{
    // A detached unmount still succeeds while files on the disk are open.
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name)
{
    // m_old stays empty when the variable was unset, so the destructor removes it again.
    if (const char* old = std::getenv(name))
        m_old = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

int HoldOpenInChild(const std::string& path, int flags)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        // The child reports the result of open over the pipe and then waits for SIGKILL from
        // EndChild.
        const char c = fd >= 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        for (;;)
            pause();
    }
    char c = 0;
    // If fork failed, pid is -1 and is returned as it is.
    if (pid > 0 && read(ready[0], &c, 1) != 1)
        c = 0;
    close(ready[0]);
    close(ready[1]);
    // A child that could not open the file is killed and reaped before -1 is returned.
    if (pid > 0 && c != 'y') {
        EndChild(pid);
        return -1;
    }
    return pid;
}

void EndChild(int pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    int status = 0;
    // waitpid is retried on EINTR so the child is reaped and leaves no zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace testenv
