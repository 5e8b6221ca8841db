#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string Root()
{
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
    // The runtime folder of the base directory specification: the user's alone.
    fs::create_directories(home + "/run");
    fs::permissions(home + "/run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    return home;
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return pred();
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
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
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

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name)
{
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

}  // namespace testenv
