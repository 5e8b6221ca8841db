// One Wardex per user and profile, with the real program: a second start only brings the first
// one's window back, a lock left by a killed instance does not block, "delete" starts are exempt.
#include "AppTestSupport.h"
#include "app/InstanceGuard.h"
#include "app/WardexDlg.h"
#include "platform/SingleInstance.h"

#include <QProcess>
#include <QSettings>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace {

std::string UseTempSaveFolder(const std::map<QString, QString>& more = {})
{
    std::string folder = testenv::MakeTempDir("rec") + "/";
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    s.setValue("main/savepath", QString::fromStdString(folder));
    for (const auto& [k, v] : more)
        s.setValue(k, v);
    s.sync();
    theSettings.Load();
    return folder;
}

std::vector<std::string> Avis(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.path().extension() == ".avi")
            out.push_back(e.path().string());
    return out;
}

// n recordings have been opened (their data reaches the disk in large blocks, later).
bool Recording(const std::string& folder, size_t n) { return Avis(folder).size() == n; }

// The real program with the test's HOME, profile and runtime folder.
std::unique_ptr<QProcess> StartWardex(const QStringList& args)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p->setProcessEnvironment(env);
    p->start(QString(std::getenv("WARDEX_TEST_BINARY_DIR")) + "/wardex", args);
    return p;
}

// Waits (keeping this process's event loop going) for the program to end.
bool Finished(QProcess& p, int timeoutMs = 60000)
{
    return testenv::WaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
}

QString Stderr(QProcess& p) { return QString::fromUtf8(p.readAllStandardError()); }

// What the running instance reports about its window, through its socket.
QByteArray RunningState()
{
    CSingleInstance client(CInstanceGuard::RuntimeFolder(), CInstanceGuard::InstanceKey());
    QByteArray reply;
    if (client.Ask("state", &reply, 10000) != CSingleInstance::AskResult::Answered)
        return "no answer";
    return reply;
}

void EndWithSigterm(QProcess& p)
{
    p.terminate();
    ASSERT_TRUE(Finished(p));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

}  // namespace

TEST(SingleInstanceRun, SecondStartShowsTheFirstWindowAndDoesNotRecord)
{
    apptest::CleanProfile(2);
    // Logon start: record at once, window hidden (minimised where there is no notification area).
    std::string folder = UseTempSaveFolder({{"auto/record", "1"}, {"auto/hide", "1"}});
    auto first = StartWardex({"/auto"});
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(testenv::WaitFor([&] { return Recording(folder, 2); }, 60000)) << Stderr(*first).toStdString();
    QByteArray before = RunningState();
    EXPECT_TRUE(before.contains("visible=0") || before.contains("minimized=1")) << before.toStdString();

    testenv::Pump(1100);  // a second recorder's files would get names of their own
    auto second = StartWardex({"/auto"});
    ASSERT_TRUE(Finished(*second)) << "the second start kept running";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(Stderr(*second).contains(QString::fromUtf8(kAlreadyRunningText))) << Stderr(*second).toStdString();

    QByteArray after = RunningState();
    EXPECT_TRUE(after.startsWith("visible=1 minimized=0 keephidden=0")) << after.toStdString();
    testenv::Pump(2000);
    EXPECT_EQ(Avis(folder).size(), 2u);  // one recorder: one file per camera
    EndWithSigterm(*first);
    EXPECT_EQ(Avis(folder).size(), 2u);
    // The ended instance took its socket along.
    CSingleInstance probe(CInstanceGuard::RuntimeFolder(), CInstanceGuard::InstanceKey());
    EXPECT_FALSE(fs::exists(probe.SocketPath().toStdString()));
    EXPECT_FALSE(fs::exists(probe.LockPath().toStdString()));
}

TEST(SingleInstanceRun, TwoStartsAtOnceGiveOneRecorder)
{
    apptest::CleanProfile(2);
    std::string folder = UseTempSaveFolder();
    auto a = StartWardex({"task"});
    auto b = StartWardex({"task"});
    ASSERT_TRUE(testenv::WaitFor([&] { return a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning; }, 60000));
    QProcess& gone = a->state() == QProcess::NotRunning ? *a : *b;
    QProcess& running = &gone == a.get() ? *b : *a;
    EXPECT_EQ(gone.exitCode(), 0);
    EXPECT_TRUE(Stderr(gone).contains(QString::fromUtf8(kAlreadyRunningText))) << Stderr(gone).toStdString();
    ASSERT_TRUE(testenv::WaitFor([&] { return Recording(folder, 2); }, 60000));
    testenv::Pump(2000);
    EXPECT_EQ(Avis(folder).size(), 2u);
    EndWithSigterm(running);
}

TEST(SingleInstanceRun, LockOfAKilledInstanceDoesNotBlockTheNextStart)
{
    apptest::CleanProfile(1);
    std::string folder = UseTempSaveFolder();
    auto first = StartWardex({});
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(testenv::WaitFor([&] { return Recording(folder, 1); }, 60000)) << Stderr(*first).toStdString();
    first->kill();  // SIGKILL: lock file and socket stay behind
    ASSERT_TRUE(Finished(*first));
    CSingleInstance probe(CInstanceGuard::RuntimeFolder(), CInstanceGuard::InstanceKey());
    ASSERT_TRUE(fs::exists(probe.LockPath().toStdString()));
    ASSERT_TRUE(fs::is_socket(probe.SocketPath().toStdString()));

    testenv::Pump(1100);
    auto next = StartWardex({});
    ASSERT_TRUE(next->waitForStarted(10000));
    ASSERT_TRUE(testenv::WaitFor([&] { return Recording(folder, 2); }, 60000)) << Stderr(*next).toStdString();
    EXPECT_EQ(next->state(), QProcess::Running);
    // It listens where the killed one had left its socket: a third start reaches it.
    auto third = StartWardex({});
    ASSERT_TRUE(Finished(*third));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_TRUE(Stderr(*third).contains(QString::fromUtf8(kAlreadyRunningText))) << Stderr(*third).toStdString();
    EndWithSigterm(*next);
    EXPECT_EQ(Avis(folder).size(), 2u);
}

TEST(SingleInstanceRun, ShowRequestBringsAHiddenWindowBackFromTheTray)
{
    apptest::CleanProfile(0);
    UseTempSaveFolder({{"auto/hide", "1"}});
    auto savedTray = CWardexDlg::s_trayAvailable;
    CWardexDlg::s_trayAvailable = [] { return true; };
    {
        CInstanceGuard guard;
        int code = -1;
        ASSERT_TRUE(guard.Claim({"wardex"}, &code));
        ASSERT_TRUE(guard.IsPrimary());
        CWardexDlg dlg({"wardex"});
        guard.Serve(&dlg);
        dlg.OnInitDialog();
        dlg.show();
        testenv::Pump(300);
        ASSERT_FALSE(dlg.isVisible());  // hidden in the notification area
        ASSERT_EQ(dlg.m_bKeepHidden, 1);

        auto second = StartWardex({});
        ASSERT_TRUE(Finished(*second));
        EXPECT_EQ(second->exitCode(), 0);
        EXPECT_TRUE(Stderr(*second).contains(QString::fromUtf8(kAlreadyRunningText)));
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_FALSE(dlg.isMinimized());
        EXPECT_EQ(dlg.m_bKeepHidden, 0);
        dlg.OnCancel();
        guard.Release();
    }
    CWardexDlg::s_trayAvailable = savedTray;
}

TEST(SingleInstanceRun, DeleteStartIsExemptAndTakesOverWhenTheOtherEnds)
{
    apptest::CleanProfile(0);
    UseTempSaveFolder();
    std::string victim = testenv::MakeTempDir("del") + "/old.bin";
    std::ofstream(victim) << "old";
    CInstanceGuard guard;
    int code = -1;
    ASSERT_TRUE(guard.Claim({"wardex"}, &code));
    ASSERT_TRUE(guard.IsPrimary());

    auto deleter = StartWardex({"delete", QString::fromStdString(victim)});
    ASSERT_TRUE(deleter->waitForStarted(10000));
    EXPECT_TRUE(testenv::WaitFor([&] { return !fs::exists(victim); }, 30000));
    testenv::Pump(1500);
    EXPECT_EQ(deleter->state(), QProcess::Running) << Stderr(*deleter).toStdString();

    // Once this one ends, the exempt start becomes the one later starts reach.
    guard.Release();
    EXPECT_TRUE(testenv::WaitFor([&] { return RunningState().startsWith("visible="); }, 30000));
    auto later = StartWardex({});
    ASSERT_TRUE(Finished(*later));
    EXPECT_EQ(later->exitCode(), 0);
    EXPECT_TRUE(Stderr(*later).contains(QString::fromUtf8(kAlreadyRunningText)));
    EndWithSigterm(*deleter);
}
