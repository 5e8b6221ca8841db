// The real program with three demo cameras under a per-user process limit (RLIMIT_NPROC) too small
// for all of its threads: it says why cameras do not run ("系统不允许再创建线程：" and the system's
// words), never claims to record what does not, and ends with status 0 on SIGTERM.
//
// The limit binds only a user without CAP_SYS_RESOURCE/CAP_SYS_ADMIN, and it counts all of that
// user's threads. Tests run as root here, so the program runs as "nobody" (uid 65534, which runs
// nothing else) through `prlimit --nproc=N setpriv --reuid=65534 --regid=65534 --clear-groups`,
// with a HOME, profile and recording folder of its own that it owns.
#include "AppTestSupport.h"
#include "ProgramProcess.h"
#include "settings/SettingsStore.h"

#include <QProcess>
#include <QSettings>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

void OwnAll(const fs::path& top)
{
    std::error_code ec;
    ::chown(top.c_str(), kNobody, kNobody);
    for (auto& e : fs::recursive_directory_iterator(top, ec))
        ::lchown(e.path().c_str(), kNobody, kNobody);
}

// Every folder above path may be passed by others (a test's temporary root is made 0700).
void OpenTheWay(const fs::path& path)
{
    std::error_code ec;
    for (fs::path p = path.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add, ec);
}

}  // namespace

TEST(ThreadLimitRun, TooFewThreadsAreSaidAndTheProgramEndsCleanly)
{
    if (::geteuid() != 0 || QProcess::execute("setpriv", {"--version"}) != 0 ||
        QProcess::execute("prlimit", {"--version"}) != 0)
        GTEST_SKIP() << "needs root (to become nobody), setpriv and prlimit";
    for (int limit : {4, 6, 8}) {
        SCOPED_TRACE("nproc " + std::to_string(limit));
        const std::string home = testenv::FreshHome();
        const std::string folder = home + "/rec/";
        fs::create_directories(folder);
        {
            QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
            s.setValue("main/ssdevdlg", "1");
            s.setValue("main/savepath", QString::fromStdString(folder));
            s.setValue("online/update", "http://127.0.0.1:9/url/Wardex.xml");
            s.setValue("online/update2", "http://127.0.0.1:9/url/Wardex.xml");
            s.sync();
        }
        OwnAll(home);
        OpenTheWay(home);
        OpenTheWay(apptest::ProgramPath());

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("WARDEX_DEMO_CAMERAS", "3");
        p.setProcessEnvironment(env);
        p.start("prlimit", {QString("--nproc=%1:%1").arg(limit), "setpriv", "--reuid=65534", "--regid=65534",
                            "--clear-groups", "--", QString::fromStdString(apptest::ProgramPath()), "task"});
        ASSERT_TRUE(p.waitForStarted(10000));
        QString err;
        // A reason, or every camera recording: whichever comes, the run is looked at for 8 s more.
        const auto recordingAll = [&] { return apptest::Avis(folder).size() >= 3; };
        testenv::WaitFor([&] {
            err += QString::fromUtf8(p.readAllStandardError());
            return err.contains("系统不允许再创建线程：") || recordingAll() || p.state() != QProcess::Running;
        }, 60000);
        testenv::Pump(8000);
        ASSERT_EQ(p.state(), QProcess::Running) << err.toStdString();
        p.terminate();
        ASSERT_TRUE(p.waitForFinished(60000)) << err.toStdString();
        err += QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
        std::printf("nproc %d: %zu recordings\n%s\n", limit, apptest::Avis(folder).size(), err.toStdString().c_str());
        if (!recordingAll()) {
            // The reason with the system's words after it.
            const int at = err.indexOf("系统不允许再创建线程：");
            ASSERT_GE(at, 0) << err.toStdString();
            EXPECT_FALSE(err.mid(at + 11, 5).trimmed().isEmpty()) << err.toStdString();
        }
    }
}
