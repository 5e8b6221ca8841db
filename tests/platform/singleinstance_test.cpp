// The user's runtime folder, and one instance per key: lock, local socket, leftovers of a killed
// instance, a lock that is old but alive.
#include "platform/SingleInstance.h"
#include "support/TestEnv.h"

#include <QByteArray>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Asks from a thread of its own while this thread keeps the event loop (and so the server) going.
CSingleInstance::AskResult AskWhilePumping(const CSingleInstance& client, const QByteArray& request, QByteArray* reply)
{
    std::atomic<bool> done{false};
    CSingleInstance::AskResult result = CSingleInstance::AskResult::NoAnswer;
    std::thread t([&] {
        result = client.Ask(request, reply, 10000);
        done = true;
    });
    testenv::WaitFor([&] { return done.load(); }, 30000);
    t.join();
    return result;
}

}  // namespace

TEST(UserRuntimeFolder, PrivateFolderFromXdgOrTemp)
{
    const std::string tmp = testenv::MakeTempDir("tmpdir");
    testenv::ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    const std::string fallback = tmp + "/Sub-" + std::to_string(geteuid());

    const std::string good = testenv::MakeTempDir("xdg-good");
    fs::permissions(good, fs::perms::owner_all, fs::perm_options::replace);
    const std::string open = testenv::MakeTempDir("xdg-open");
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                              fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);

    struct Case {
        const char* what;
        const char* xdg;  // null: unset
        std::string expected;
    };
    const Case cases[] = {
        {"private XDG_RUNTIME_DIR", good.c_str(), good + "/Sub"},
        {"XDG_RUNTIME_DIR others may read", open.c_str(), fallback},
        {"no XDG_RUNTIME_DIR", nullptr, fallback},
        {"relative XDG_RUNTIME_DIR", "run/user", fallback},
        {"missing XDG_RUNTIME_DIR", "/nonexistent/run", fallback},
    };
    for (const Case& c : cases) {
        testenv::ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg);
        std::string why;
        EXPECT_EQ(UserRuntimeFolder("Sub", &why), c.expected) << c.what << ": " << why;
        EXPECT_EQ(ModeOf(c.expected), 0700u) << c.what;
    }

    // An existing fallback folder of the user loses the rights of others.
    testenv::ScopedEnv noXdg("XDG_RUNTIME_DIR", nullptr);
    fs::permissions(fallback, fs::perms::all, fs::perm_options::replace);
    EXPECT_EQ(UserRuntimeFolder("Sub"), fallback);
    EXPECT_EQ(ModeOf(fallback), 0700u);

    // Something else in its place is never used.
    const std::string target = testenv::MakeTempDir("elsewhere");
    fs::create_directory_symlink(target, tmp + "/Link-" + std::to_string(geteuid()));
    std::ofstream(tmp + "/File-" + std::to_string(geteuid())) << "x";
    std::string why;
    EXPECT_EQ(UserRuntimeFolder("Link", &why), "");
    EXPECT_NE(why.find("not a folder"), std::string::npos) << why;
    EXPECT_EQ(UserRuntimeFolder("File", &why), "");
    if (geteuid() == 0) {
        // A folder planted by somebody else.
        const std::string planted = tmp + "/Planted-0";
        fs::create_directory(planted);
        ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
        EXPECT_EQ(UserRuntimeFolder("Planted", &why), "");
        EXPECT_NE(why.find("another user"), std::string::npos) << why;
    }
}

TEST(SingleInstance, OneHoldsTheLockAndAnswersTheOthers)
{
    const std::string folder = testenv::MakeTempDir("rt");
    CSingleInstance first(folder, "App-a"), second(folder, "App-a"), otherProfile(folder, "App-b");
    EXPECT_TRUE(first.TryBecomePrimary());
    EXPECT_TRUE(first.Listening());
    EXPECT_FALSE(second.TryBecomePrimary());
    EXPECT_FALSE(second.IsPrimary());
    EXPECT_TRUE(otherProfile.TryBecomePrimary());  // another key is another instance
    EXPECT_EQ(ModeOf(first.SocketPath().toStdString()) & 077, 0u);

    first.SetHandler([](const QByteArray& request) { return "re:" + request; });
    QByteArray reply;
    EXPECT_EQ(AskWhilePumping(second, "show", &reply), CSingleInstance::AskResult::Answered);
    EXPECT_EQ(reply, "re:show");
    // Without a handler the running one says it is busy.
    EXPECT_EQ(AskWhilePumping(CSingleInstance(folder, "App-b"), "show", &reply), CSingleInstance::AskResult::Answered);
    EXPECT_EQ(reply, "busy");

    // Released: the socket is gone, nobody answers, and the next one takes over.
    first.Release();
    EXPECT_FALSE(fs::exists(first.SocketPath().toStdString()));
    EXPECT_EQ(second.Ask("show", &reply, 2000), CSingleInstance::AskResult::NoAnswer);
    EXPECT_TRUE(second.TryBecomePrimary());
    EXPECT_TRUE(second.Listening());
}

TEST(SingleInstance, ALockOfARunningProcessIsNeverStaleHoweverOld)
{
    const std::string folder = testenv::MakeTempDir("rt");
    CSingleInstance first(folder, "App");
    ASSERT_TRUE(first.TryBecomePrimary());
    // Weeks of running: the lock file's time is far in the past.
    timeval old[2] = {{time(nullptr) - 30 * 86400, 0}, {time(nullptr) - 30 * 86400, 0}};
    ASSERT_EQ(utimes(first.LockPath().toLocal8Bit().constData(), old), 0);
    CSingleInstance second(folder, "App");
    EXPECT_FALSE(second.TryBecomePrimary());
}

TEST(SingleInstance, LeftoversOfAKilledInstanceAreTakenOver)
{
    const std::string folder = testenv::MakeTempDir("rt");
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The killed instance: lock and socket taken, then gone without cleaning up.
        CSingleInstance dying(folder, "App");
        bool ok = dying.TryBecomePrimary() && dying.Listening();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CSingleInstance next(folder, "App");
    ASSERT_TRUE(fs::exists(next.LockPath().toStdString()));
    ASSERT_TRUE(fs::is_socket(next.SocketPath().toStdString()));

    QByteArray reply;
    EXPECT_EQ(next.Ask("show", &reply, 2000), CSingleInstance::AskResult::NoAnswer);
    EXPECT_TRUE(next.TryBecomePrimary());
    EXPECT_TRUE(next.Listening());
    next.SetHandler([](const QByteArray&) { return QByteArray("here"); });
    EXPECT_EQ(AskWhilePumping(CSingleInstance(folder, "App"), "show", &reply), CSingleInstance::AskResult::Answered);
    EXPECT_EQ(reply, "here");
}
