// One Wardex per profile, with the real program: a second start only brings the first one's
// window back, whatever its environment says and whatever path leads it to the profile; a lock left
// by a killed instance does not block; a closing instance is waited for; "delete" starts only
// delete; one recorder per recording folder.
#include "AppTestSupport.h"
#include "ProgramProcess.h"
#include "app/CommandIds.h"
#include "app/InstanceGuard.h"
#include "app/WardexDlg.h"
#include "media/EventStore.h"
#include "media/RecordingRepair.h"
#include "platform/OpenFiles.h"
#include "platform/SingleInstance.h"
#include "settings/RecordFolderLock.h"

#include <QProcess>
#include <QSettings>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/stat.h>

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

std::vector<std::string> Avis(const std::string& folder) { return apptest::Avis(folder); }

// n recordings have been opened (their data reaches the disk in large blocks, later).
bool Recording(const std::string& folder, size_t n) { return Avis(folder).size() == n; }

// The real program with the test's HOME, profile and runtime folder; env changes the start's
// environment (an empty value removes the variable).
std::unique_ptr<QProcess> StartWardex(const QStringList& args, const std::map<QString, QString>& env = {})
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("QT_QPA_PLATFORM", "offscreen");
    for (const auto& [k, v] : env) {
        if (v.isEmpty())
            e.remove(k);
        else
            e.insert(k, v);
    }
    p->setProcessEnvironment(e);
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
    QByteArray reply;
    if (CInstanceGuard::Client()->Ask("state", &reply, 10000) != CSingleInstance::AskResult::Answered)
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

// A second start that only shows the running one: status 0, its text, no recording of its own.
void ExpectShownOnly(QProcess& second, const char* what)
{
    ASSERT_TRUE(Finished(second)) << what << ": the second start kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << what;
    EXPECT_EQ(second.exitCode(), 0) << what;
    const QString err = Stderr(second);
    EXPECT_TRUE(err.contains(QString::fromUtf8(kAlreadyRunningText))) << what << ": " << err.toStdString();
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
    // The ended instance took its socket and its lock file along.
    auto probe = CInstanceGuard::Client();
    EXPECT_FALSE(fs::exists(probe->SocketPath().toStdString()));
    EXPECT_FALSE(fs::exists(probe->LockPath().toStdString()));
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
    // Frames on the disk: a file the kill left without any would be deleted by the next start.
    ASSERT_TRUE(testenv::WaitFor([&] {
        std::error_code ec;
        return Recording(folder, 1) && fs::file_size(Avis(folder).front(), ec) >= 20000;
    }, 60000)) << Stderr(*first).toStdString();
    first->kill();  // SIGKILL: lock file and socket stay behind
    ASSERT_TRUE(Finished(*first));
    auto probe = CInstanceGuard::Client();
    ASSERT_TRUE(fs::exists(probe->LockPath().toStdString()));
    ASSERT_TRUE(fs::is_socket(probe->SocketPath().toStdString()));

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

// The guard follows the profile file itself, not the start's environment: another runtime folder,
// none at all, or the profile reached through a symbolic link still finds the running one.
TEST(SingleInstanceRun, OneRecorderWhateverTheEnvironmentAndTheProfilePath)
{
    apptest::CleanProfile(2);
    const std::string folder = UseTempSaveFolder();
    const std::string home = std::getenv("HOME");
    const std::string homeLink = testenv::MakeTempDir("links") + "/home";
    fs::create_directory_symlink(home, homeLink);
    const std::string otherRun = testenv::MakeTempDir("run2");
    fs::permissions(otherRun, fs::perms::owner_all, fs::perm_options::replace);
    const QString qLink = QString::fromStdString(homeLink);

    auto first = StartWardex({"task"});
    ASSERT_TRUE(testenv::WaitFor([&] { return Recording(folder, 2); }, 60000)) << Stderr(*first).toStdString();
    struct Case {
        const char* what;
        std::map<QString, QString> env;
    };
    const Case cases[] = {
        {"another runtime folder", {{"XDG_RUNTIME_DIR", QString::fromStdString(otherRun)}}},
        {"no runtime folder", {{"XDG_RUNTIME_DIR", ""}}},
        {"profile through a symbolic link", {{"HOME", qLink}, {"XDG_CONFIG_HOME", qLink + "/.config"}}},
        {"all of them", {{"HOME", qLink}, {"XDG_CONFIG_HOME", ""}, {"XDG_RUNTIME_DIR", ""}}},
    };
    for (const Case& c : cases) {
        testenv::Pump(1100);  // a second recorder's files would get names of their own
        auto second = StartWardex({"task"}, c.env);
        ExpectShownOnly(*second, c.what);
        EXPECT_EQ(Avis(folder).size(), 2u) << c.what;
    }
    EXPECT_EQ(first->state(), QProcess::Running);
    EndWithSigterm(*first);
    EXPECT_EQ(Avis(folder).size(), 2u);
    for (const std::string& f : Avis(folder))
        EXPECT_TRUE(apptest::Finalised(f)) << f;
}

// A run of another profile (another user's HOME, a copy of the settings) that is pointed at a folder
// a Wardex records into records nowhere, and says so; once the folder is free it records there.
TEST(SingleInstanceRun, RecordingFolderHeldByAnotherProcessGetsNoSecondRecorder)
{
    apptest::CleanProfile(1);
    const std::string folder = UseTempSaveFolder();
    auto first = StartWardex({"task"});
    ASSERT_TRUE(testenv::WaitFor([&] { return Recording(folder, 1); }, 60000)) << Stderr(*first).toStdString();
    const std::string firstFile = Avis(folder).front();

    // This process, with another profile, reaches the same folder through a symbolic link.
    apptest::CleanProfile(1);
    const std::string link = testenv::MakeTempDir("links") + "/rec";
    fs::create_directory_symlink(folder, link);
    UseTempSaveFolder();
    theSettings.SetSavePath(link + "/");
    theSettings.Load();
    testenv::Pump(1100);
    {
        apptest::TrayOverride tray(apptest::FakeTray);
        CWardexDlg dlg({"wardex"});
        dlg.OnInitDialog();
        const QString held = QString::fromStdString("另一个正在运行的 Wardex 正在向录像文件夹录像，本次不录像：" + link + "/");
        EXPECT_TRUE(testenv::WaitFor([&] { return dlg.StatusBar()->GetText(1) == held; }, 30000))
            << dlg.StatusBar()->GetText(1).toStdString();
        EXPECT_EQ(dlg.m_bIdle.load(), 1);
        EXPECT_TRUE(g_channels.empty());
        testenv::Pump(1500);
        EXPECT_EQ(Avis(folder), std::vector<std::string>{firstFile});
        // The first one's open recording is not this start's to repair.
        EXPECT_EQ(ProcessesWritingTo(firstFile), std::vector<pid_t>{static_cast<pid_t>(first->processId())});

        EndWithSigterm(*first);
        ASSERT_TRUE(apptest::Finalised(firstFile));
        dlg.OnCommand(ID_START);
        EXPECT_TRUE(apptest::WaitRunning(dlg));
        EXPECT_EQ(Avis(folder).size(), 2u);
        dlg.OnCancel();
    }
    for (const std::string& f : Avis(folder))
        EXPECT_TRUE(apptest::Finalised(f)) << f;
}

// "delete <file>" beside a recorder deletes its file and ends: no window, no recording, no repair of
// the recorder's open files.
TEST(SingleInstanceRun, DeleteStartBesideARecorderOnlyDeletes)
{
    apptest::CleanProfile(2);
    const std::string folder = UseTempSaveFolder();
    auto first = StartWardex({"task"});
    ASSERT_TRUE(testenv::WaitFor([&] { return Recording(folder, 2); }, 60000)) << Stderr(*first).toStdString();
    testenv::Pump(3000);  // some seconds of recording
    std::map<std::string, ino_t> open;
    for (const std::string& f : Avis(folder)) {
        struct stat st {};
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        open[f] = st.st_ino;
    }
    // A recording of the program in another folder (in that folder's catalogue).
    const std::string other = testenv::MakeTempDir("del") + "/";
    const std::string victimEntry = "2014-03-01/09\xEF\xBC\x9A" "05\xEF\xBC\x9A" "07 #1.avi";
    const std::string victim = other + victimEntry;
    fs::create_directories(other + "2014-03-01");
    std::ofstream(victim) << "old";
    ASSERT_TRUE(EventStore::Open(other)->EnterFile(victimEntry));
    auto deleter = StartWardex({"delete", QString::fromStdString(victim)});
    ASSERT_TRUE(Finished(*deleter)) << "the delete start kept running";
    EXPECT_EQ(deleter->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(deleter->exitCode(), 0);
    EXPECT_TRUE(Stderr(*deleter).isEmpty());
    EXPECT_FALSE(fs::exists(victim));

    // The recorder's files are the same open files, still being written, not rewritten.
    testenv::Pump(1500);
    EXPECT_EQ(Avis(folder).size(), 2u);
    for (const auto& [f, ino] : open) {
        struct stat st {};
        ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_ino, ino) << f;
        EXPECT_TRUE(RecordingRepair::NeedsRepair(f)) << f;
    }
    EXPECT_TRUE(RunningState().startsWith("visible=")) << "the recorder is still the one running";
    EndWithSigterm(*first);
    for (const auto& [f, ino] : open)
        EXPECT_TRUE(apptest::Finalised(f)) << f;

    // A file that cannot be deleted yet (another process has it open) keeps the start trying
    // until it is told to end.
    const std::string stuckEntry = "2014-03-01/10\xEF\xBC\x9A" "00\xEF\xBC\x9A" "00 #1.avi";
    const std::string stuck = other + stuckEntry;
    std::ofstream(stuck) << "held";
    ASSERT_TRUE(EventStore::Open(other)->EnterFile(stuckEntry));
    const int holder = testenv::HoldOpenInChild(stuck, O_RDONLY);
    ASSERT_GT(holder, 0);
    auto waiting = StartWardex({"delete", QString::fromStdString(stuck)});
    ASSERT_TRUE(waiting->waitForStarted(10000));
    testenv::Pump(2500);
    EXPECT_EQ(waiting->state(), QProcess::Running);
    EXPECT_TRUE(Avis(folder).size() == 2u);
    EndWithSigterm(*waiting);
    testenv::EndChild(holder);
    EXPECT_TRUE(fs::exists(stuck));
}

// A runtime folder that takes no files: the temporary folder stands in and the guard still works.
// Without any place for a lock the start says so and records nothing.
TEST(SingleInstanceRun, NoUsableRuntimeFolderStillGivesOneRecorder)
{
    apptest::CleanProfile(1);
    const std::string folder = UseTempSaveFolder();
    const std::string run = std::getenv("XDG_RUNTIME_DIR");
    std::ofstream(run + "/Wardex") << "not a folder";  // what should be the program's folder
    const std::string tmp = testenv::MakeTempDir("tmp");
    testenv::ScopedEnv tmpdir("TMPDIR", tmp.c_str());

    auto first = StartWardex({"task"});
    ASSERT_TRUE(testenv::WaitFor([&] { return Recording(folder, 1); }, 60000)) << Stderr(*first).toStdString();
    EXPECT_TRUE(fs::is_socket(tmp + "/Wardex-" + std::to_string(geteuid()) + "/" + CInstanceGuard::InstanceKey() + ".sock"));
    testenv::Pump(1100);
    auto second = StartWardex({"task"});
    ExpectShownOnly(*second, "runtime folder in the temporary folder");
    EndWithSigterm(*first);
    ASSERT_EQ(Avis(folder).size(), 1u);

    // No lock beside the profile (something else has its name) and no runtime folder at all.
    fs::create_directories(CInstanceGuard::LockPath() + "/x");
    fs::remove_all(tmp + "/Wardex-" + std::to_string(geteuid()));
    std::ofstream(tmp + "/Wardex-" + std::to_string(geteuid())) << "not a folder";
    testenv::Pump(1100);
    auto unguarded = StartWardex({"task"});
    ASSERT_TRUE(Finished(*unguarded));
    EXPECT_EQ(unguarded->exitCode(), 1);
    const QString err = Stderr(*unguarded);
    EXPECT_TRUE(err.contains(QString::fromUtf8(kNoGuardText))) << err.toStdString();
    EXPECT_EQ(Avis(folder).size(), 1u);
    fs::remove_all(CInstanceGuard::LockPath());
}

// A start that asks while the running one is closing is told so, waits for the end and then runs
// as the one instance.
TEST(SingleInstanceRun, StartDuringTheExitWaitsAndTakesOver)
{
    apptest::CleanProfile(1);
    const std::string folder = UseTempSaveFolder();
    std::unique_ptr<QProcess> second;
    QByteArray said;  // the second start's stderr
    {
        apptest::TrayOverride tray(apptest::FakeTray);
        CInstanceGuard guard;
        int code = -1;
        ASSERT_TRUE(guard.Claim({"wardex"}, &code));
        CWardexDlg dlg({"wardex"});
        guard.Serve(&dlg);
        dlg.OnInitDialog();
        dlg.PrepareExit();  // the exit has begun; the window has not ended yet
        ASSERT_TRUE(dlg.ExitBegun());
        ASSERT_FALSE(dlg.Ended());

        second = StartWardex({"task"});
        ASSERT_TRUE(testenv::WaitFor([&] {
            said += second->readAllStandardError();
            return said.contains(kClosingText) || second->state() == QProcess::NotRunning;
        }, 60000));
        EXPECT_TRUE(said.contains(kClosingText)) << said.toStdString();
        testenv::Pump(1500);
        EXPECT_EQ(second->state(), QProcess::Running) << "it waits while the first closes";
        EXPECT_TRUE(Avis(folder).empty());
        dlg.OnCancel();
        guard.Release();
    }
    ASSERT_TRUE(testenv::WaitFor([&] { return Recording(folder, 1); }, 60000)) << Stderr(*second).toStdString();
    EXPECT_TRUE(RunningState().startsWith("visible=1")) << "the second start is now the running one";
    said += second->readAllStandardError();
    EXPECT_FALSE(said.contains(kAlreadyRunningText)) << said.toStdString();
    EndWithSigterm(*second);
}

// A start that waits for a running one (one that is closing, or that does not answer) ends at once
// when it is told to: status 0, without giving up on its own.
TEST(SingleInstanceRun, WaitingStartEndsOnSigterm)
{
    apptest::CleanProfile(1);
    const std::string folder = UseTempSaveFolder();
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "says it is closing" : "does not answer");
        auto hung = CInstanceGuard::Client();
        ASSERT_EQ(hung->TryClaim(), CSingleInstance::Claim::Primary);
        ASSERT_TRUE(hung->Listening());
        hung->SetHandler([](const QByteArray&) { return QByteArray("closing"); });
        pid_t pid = apptest::SpawnProgram({"task"});
        ASSERT_GT(pid, 0);
        int status = 0;
        if (answers) {
            // Answering takes this process's event loop: it runs while the start waits.
            testenv::Pump(3000);
        } else {
            // No event loop here: the start's requests reach the socket and stay unanswered.
            std::this_thread::sleep_for(std::chrono::seconds(3));
        }
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "it did not wait";
        kill(pid, SIGTERM);
        // Ending on its own (giving up after its time) would be status 1.
        ASSERT_TRUE(apptest::WaitProgram(pid, 60000, status));
        EXPECT_EQ(apptest::DescribeStatus(status), "exit 0");
        EXPECT_TRUE(Avis(folder).empty());
        hung->Release();
    }
}
