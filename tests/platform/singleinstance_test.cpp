// The user's runtime folder, and one instance per key: lock, local socket, leftovers of a killed
// instance, a lock that is old but alive.
#include "platform/FileLock.h"
#include "platform/SingleInstance.h"
#include "support/TestEnv.h"

#include <QByteArray>
#include <csignal>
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

    // A runtime folder that takes no files is no reason to go without: the temporary one stands in.
    // (/proc/<pid>/fdinfo passes as private, yet nothing can be made in it, not even by root.)
    {
        testenv::ScopedEnv xdg("XDG_RUNTIME_DIR", ("/proc/" + std::to_string(getpid()) + "/fdinfo").c_str());
        std::string why;
        EXPECT_EQ(UserRuntimeFolder("Sub", &why), fallback) << why;
    }
    if (geteuid() != 0) {
        // Its sub-folder of the user's own, without the right to write (root writes anyway).
        fs::create_directory(good + "/Locked");
        fs::permissions(good + "/Locked", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        testenv::ScopedEnv xdg("XDG_RUNTIME_DIR", good.c_str());
        std::string why;
        EXPECT_EQ(UserRuntimeFolder("Locked", &why), tmp + "/Locked-" + std::to_string(geteuid())) << why;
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

TEST(FileLock, OneHolderAtATimeAndNoneAfterItsProcessEnded)
{
    const std::string folder = testenv::MakeTempDir("lock");
    const std::string path = folder + "/x.lock";
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CFileLock lock(path);
        char c = lock.TryLock() == CFileLock::Result::Taken && lock.WriteContent("child\n") ? 'y' : 'n';
        (void)!write(fromChild[1], &c, 1);
        (void)!read(toChild[0], &c, 1);  // held until the parent says, then killed with it
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(fromChild[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    {
        CFileLock mine(path);
        EXPECT_EQ(mine.TryLock(), CFileLock::Result::Held);
        EXPECT_FALSE(mine.Locked());
        EXPECT_EQ(CFileLock::ReadContent(path), "child\n");
    }
    EXPECT_TRUE(fs::exists(path));  // a lock not held is never removed
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The system freed the killed holder's lock; its file is still there and is taken over.
    CFileLock next(path);
    EXPECT_EQ(next.TryLock(), CFileLock::Result::Taken);
    CFileLock same(path);
    EXPECT_EQ(same.TryLock(), CFileLock::Result::Held);  // another object of this process too
    next.Release();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(same.TryLock(), CFileLock::Result::Taken);

    // Something that is no lock file is never followed nor taken.
    fs::create_directory_symlink(folder, folder + "/link.lock");
    std::string why;
    EXPECT_EQ(CFileLock(folder + "/link.lock").TryLock(&why), CFileLock::Result::Failed);
    EXPECT_FALSE(why.empty());
    close(toChild[0]);
    close(toChild[1]);
    close(fromChild[0]);
    close(fromChild[1]);
}

// The lock file names the socket: a start whose own runtime folder is another one still reaches
// the running instance.
TEST(SingleInstance, AStartWithAnotherSocketFolderFindsTheRunningOne)
{
    const std::string lockFolder = testenv::MakeTempDir("profile");
    const std::string runA = testenv::MakeTempDir("runA"), runB = testenv::MakeTempDir("runB");
    CSingleInstance first(lockFolder + "/p.running", runA + "/p.sock", nullptr);
    CSingleInstance second(lockFolder + "/p.running", runB + "/p.sock", nullptr);
    ASSERT_EQ(first.TryClaim(), CSingleInstance::Claim::Primary);
    ASSERT_TRUE(first.Listening());
    EXPECT_EQ(second.TryClaim(), CSingleInstance::Claim::Held);
    first.SetHandler([](const QByteArray& request) { return "A:" + request; });
    QByteArray reply;
    EXPECT_EQ(AskWhilePumping(second, "show", &reply), CSingleInstance::AskResult::Answered);
    EXPECT_EQ(reply, "A:show");
    EXPECT_FALSE(fs::exists(runB + "/p.sock"));

    // A lock file that cannot be made is no lock: the caller is told so.
    CSingleInstance nowhere(lockFolder + "/missing/p.running", runB + "/p.sock", nullptr);
    std::string why;
    EXPECT_EQ(nowhere.TryClaim(&why), CSingleInstance::Claim::Failed);
    EXPECT_NE(why.find("missing"), std::string::npos) << why;

    // An asking start that has to end (a signal) stops waiting for an answer that does not come.
    first.SetHandler({});
    std::atomic<bool> stop{true};
    EXPECT_EQ(second.Ask("show", &reply, 60000, [&] { return stop.load(); }), CSingleInstance::AskResult::NoAnswer);
}
