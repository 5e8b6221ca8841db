// The real program and the files it makes: a new recording never opens a file that is already
// there (another program may hold it), a kill right after a segment switch leaves nothing the next
// start keeps complaining about, and a per-user thread limit neither crashes the program nor keeps
// it from ending on SIGTERM.
#include "AppTestSupport.h"
#include "ProgramProcess.h"
#include "engine/MonitorEngine.h"
#include "media/RecordingNames.h"
#include "media/RecordingRepair.h"

#include <QSettings>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// Short segments for the programs started by one test.
struct ShortSegments : testenv::ScopedEnv {
    explicit ShortSegments(const char* seconds) : testenv::ScopedEnv("WARDEX_SEGMENT_SECONDS", seconds) {}
};
}  // namespace

// Files of the names the first recording would get, some of them held open by another process:
// none is replaced or cut, and the recording takes a name of its own in the second it began,
// with a copy number: "HH：MM：SS #1 (2).avi".
TEST(RecordingFilesRun, FilesOfTheNextNamesAreNeverTouched)
{
    apptest::CleanProfile(1);
    const std::string folder = apptest::UseTempSaveFolder();
    const time_t now = time(nullptr);
    std::map<std::string, std::string> planted;  // name -> content
    std::vector<int> holders;
    for (int s = 0; s < 120; ++s) {
        const time_t t = now + s;
        const std::string day = folder + FormatTime("%Y-%m-%d", t) + "/";
        fs::create_directories(day);
        const std::string name = RecordingFileName(day, t, 1);
        planted[name] = "somebody else's file " + std::to_string(s);
        std::ofstream(name, std::ios::binary) << planted[name];
        if (s < 4) {
            holders.push_back(testenv::HoldOpenInChild(name, O_RDWR));
            ASSERT_GT(holders.back(), 0);
        }
    }
    pid_t pid = apptest::SpawnProgram({"task"});
    ASSERT_GT(pid, 0);
    std::string mine;
    const bool recording = testenv::WaitFor([&] {
        for (const std::string& f : apptest::Avis(folder))
            if (!planted.count(f))
                mine = f;
        return !mine.empty();
    }, 60000);
    if (!recording)
        kill(pid, SIGKILL);
    ASSERT_TRUE(recording);
    testenv::Pump(2000);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(apptest::WaitProgram(pid, 60000, status));
    EXPECT_EQ(apptest::DescribeStatus(status), "exit 0");
    for (int h : holders)
        testenv::EndChild(h);
    for (const auto& [name, content] : planted)
        EXPECT_EQ(Slurp(name), content) << name;
    EXPECT_TRUE(apptest::Finalised(mine)) << mine;
    EXPECT_EQ(apptest::Avis(folder).size(), planted.size() + 1);
    // Named by the second it began, which was taken: the copy number says so.
    RecordingName name;
    ASSERT_TRUE(ParseRecordingName(mine.substr(mine.rfind('/') + 1), name)) << mine;
    EXPECT_EQ(name.copy, 2) << mine;
    RecordingName first = name;
    first.copy = 1;
    EXPECT_TRUE(planted.count(mine.substr(0, mine.rfind('/') + 1) + MakeRecordingName(first))) << mine;
}

// SIGKILL the moment a segment switch has made the next files: the next start's repair leaves no
// file without a frame behind (and so nothing to report at every later start).
TEST(RecordingFilesRun, KillRightAfterASegmentSwitchLeavesNoEmptyFile)
{
    ShortSegments segments("2");
    apptest::CleanProfile(2);
    const std::string folder = apptest::UseTempSaveFolder();
    pid_t pid = apptest::SpawnProgram({"task"});
    ASSERT_GT(pid, 0);
    bool switched = testenv::WaitFor([&] { return apptest::Avis(folder).size() >= 2; }, 60000);
    // Polled without the event loop, to kill as close to the switch as possible.
    for (int i = 0; switched && apptest::Avis(folder).size() < 3; ++i) {
        if (i > 120000) {
            switched = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_TRUE(apptest::WaitProgram(pid, 30000, status));
    ASSERT_TRUE(switched);
    const std::vector<std::string> killed = apptest::Avis(folder);
    int empty = 0;
    for (const std::string& f : killed)
        empty += RecordingRepair::HoldsNoFrame(f) ? 1 : 0;
    printf("[ measure ] %zu files after the kill, %d without a frame\n", killed.size(), empty);

    testenv::Pump(1100);
    pid = apptest::SpawnProgram({"task"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testenv::WaitFor([&] {
        for (const std::string& f : killed)
            if (fs::exists(f) && RecordingRepair::NeedsRepair(f))
                return false;
        return apptest::Avis(folder).size() > killed.size() - static_cast<size_t>(empty);
    }, 120000));
    kill(pid, SIGTERM);
    ASSERT_TRUE(apptest::WaitProgram(pid, 60000, status));
    EXPECT_EQ(apptest::DescribeStatus(status), "exit 0");
    for (const std::string& f : apptest::Avis(folder)) {
        EXPECT_FALSE(RecordingRepair::HoldsNoFrame(f)) << f;
        EXPECT_FALSE(RecordingRepair::NeedsRepair(f)) << f;
    }
}

// Another user whose processes may have only a handful of threads: whatever the cameras' opens do
// meanwhile, SIGTERM ends the program with status 0, and it never crashes.
TEST(RecordingFilesRun, ThreadLimitNeitherCrashesNorKeepsTheProgram)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user under a thread limit";
    const uid_t user = 65534;  // nobody
    const gid_t group = 65534;
    for (const int limit : {5, 6, 8}) {
        SCOPED_TRACE("RLIMIT_NPROC " + std::to_string(limit));
        apptest::CleanProfile(3);
        const std::string folder = apptest::UseTempSaveFolder();
        const std::string home = std::getenv("HOME");
        for (const std::string& tree : {home, folder}) {
            ASSERT_EQ(lchown(tree.c_str(), user, group), 0) << tree;
            for (const auto& e : fs::recursive_directory_iterator(tree))
                ASSERT_EQ(lchown(e.path().c_str(), user, group), 0) << e.path();
            // The folders above them let the user pass.
            for (fs::path p = fs::path(tree).parent_path(); p != "/" && p != "/tmp" && !p.empty(); p = p.parent_path())
                fs::permissions(p, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
        }
        std::fflush(nullptr);
        const std::string program = apptest::ProgramPath();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            rlimit r {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0 || setrlimit(RLIMIT_NPROC, &r) != 0)
                _exit(126);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGTERM, SIG_DFL);
            execl(program.c_str(), program.c_str(), "task", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::seconds(8));
        int status = 0;
        const bool endedAlready = waitpid(pid, &status, WNOHANG) == pid;
        if (!endedAlready) {
            kill(pid, SIGTERM);
            ASSERT_TRUE(apptest::WaitProgram(pid, 60000, status)) << "still running 60 s after SIGTERM";
        }
        printf("[ measure ] limit %d: %s%s, %zu recordings\n", limit, apptest::DescribeStatus(status).c_str(),
               endedAlready ? " before SIGTERM" : " after SIGTERM", apptest::Avis(folder).size());
        ASSERT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127))
            << "the program could not be started as the other user";
        EXPECT_FALSE(WIFSIGNALED(status)) << apptest::DescribeStatus(status);
        if (!endedAlready) {
            EXPECT_EQ(apptest::DescribeStatus(status), "exit 0");
        }
        for (const std::string& f : apptest::Avis(folder))
            EXPECT_FALSE(RecordingRepair::NeedsRepair(f)) << f;
    }
}
