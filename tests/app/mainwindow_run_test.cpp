// The main window with a running engine: menu states, grid layout on resize, exit while
// recording, and the real program ended by SIGTERM.
#include "AppTestSupport.h"
#include "app/CommandIds.h"
#include "app/WardexDlg.h"
#include "devices/PreviewCell.h"
#include "engine/CameraChannel.h"
#include "platform/Tick.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/statvfs.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using apptest::Avis;
using apptest::Finalised;
using apptest::UseTempSaveFolder;
using apptest::WaitRunning;

}  // namespace

TEST(MainWindowRun, MenuStatesGridAndExitWhileRecording)
{
    apptest::CleanProfile(9);
    std::string folder = UseTempSaveFolder();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    QMenu* ops = dlg.MenuBar()->actions()[0]->menu();
    dlg.OnInitMenuPopup(ops);
    EXPECT_TRUE(dlg.MenuAction(ID_START)->isEnabled());  // before the first run

    ASSERT_TRUE(WaitRunning(dlg));  // the posted start runs silently on all nine cameras
    ASSERT_EQ(g_channels.size(), 9u);
    dlg.OnInitMenuPopup(ops);
    EXPECT_FALSE(dlg.MenuAction(ID_START)->isEnabled());
    EXPECT_FALSE(dlg.ToolAction(ID_START)->isEnabled());

    dlg.resize(1000, 760);
    QApplication::processEvents();
    QSize area = dlg.Preview()->size();
    int w = (area.width() + 2) / 3 - 2, h = (area.height() + 2) / 3 - 2;
    EXPECT_EQ(g_cellWidth, w);
    EXPECT_EQ(g_cellHeight, h);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ((*g_previewCells)[k]->geometry(), QRect((k % 3) * (w + 2), (k / 3) * (h + 2), w, h)) << k;

    // Stop: every file is closed, the start command comes back.
    std::vector<std::string> firstRun;
    for (CameraChannel* ch : g_channels)
        firstRun.push_back(ch->fileName);
    testenv::Pump(1000);
    dlg.OnCommand(ID_STOP);
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.m_bIdle == 1 && !dlg.LauncherRunning(); }, 60000));
    dlg.OnInitMenuPopup(ops);
    EXPECT_TRUE(dlg.MenuAction(ID_START)->isEnabled());
    EXPECT_TRUE(dlg.ToolAction(ID_START)->isEnabled());
    EXPECT_EQ(g_previewCells, nullptr);
    for (const std::string& f : firstRun)
        EXPECT_TRUE(Finalised(f)) << f;

    // A new start records into new files.
    dlg.OnCommand(ID_START);
    ASSERT_TRUE(WaitRunning(dlg));
    std::vector<std::string> files;
    for (CameraChannel* ch : g_channels)
        files.push_back(ch->fileName);
    EXPECT_NE(files[0], firstRun[0]);
    testenv::Pump(1500);
    dlg.OnCommand(ID_EXIT);  // waits, pumping events, until every recording is closed
    EXPECT_TRUE(dlg.Ended());
    EXPECT_EQ(dlg.m_bIdle, 1);
    EXPECT_TRUE(g_channels.empty());
    EXPECT_FALSE(dlg.LauncherRunning());
    for (const std::string& f : files)
        EXPECT_TRUE(Finalised(f)) << f;
}

TEST(MainWindowRun, ExitAfterSegmentEndStopsTheRestartToo)
{
    apptest::CleanProfile(1);
    std::string folder = UseTempSaveFolder();
    uint32_t now = 5000;
    SetTickSource([&] { return now; });
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    ASSERT_TRUE(WaitRunning(dlg));
    testenv::Pump(1100);  // the next segment's file gets a name of its own
    now += 3600001u;      // the segment has run its length
    std::string first = g_channels[0]->fileName;
    dlg.OnCancel();
    EXPECT_TRUE(dlg.Ended());
    EXPECT_EQ(dlg.m_bIdle, 1);
    EXPECT_TRUE(g_channels.empty());
    EXPECT_FALSE(dlg.LauncherRunning());
    // The end of the first run started the next segment, which the exit stopped in turn. That
    // segment's file is kept only when a frame reached it before the stop (a file without a frame
    // is removed); whatever is left plays whole.
    const std::vector<std::string> avis = Avis(folder);
    EXPECT_GE(avis.size(), 1u);
    EXPECT_LE(avis.size(), 2u);
    EXPECT_TRUE(Finalised(first)) << first;
    for (const std::string& f : avis)
        EXPECT_TRUE(Finalised(f)) << f;
    SetTickSource(nullptr);
}

TEST(MainWindowRun, SigtermEndsTheProgramWithFinalisedRecordings)
{
    apptest::CleanProfile();
    std::string folder = UseTempSaveFolder();
    const char* bin = std::getenv("WARDEX_TEST_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("WARDEX_DEMO_CAMERAS", "2");
    p.setProcessEnvironment(env);
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    s.setValue("main/ssdevdlg", "1");  // the selection dialog confirms itself with "task"
    s.sync();
    p.start(QString(bin) + "/wardex", {"task"});
    ASSERT_TRUE(p.waitForStarted(10000));
    // Wait until both recordings have content, then end the program as a logout would.
    ASSERT_TRUE(testenv::WaitFor([&] {
        auto avis = Avis(folder);
        if (avis.size() != 2)
            return false;
        for (auto& f : avis)
            if (fs::file_size(f) < 20000)
                return false;
        return true;
    }, 60000)) << p.readAllStandardError().toStdString();
    p.terminate();  // SIGTERM
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    QSettings after(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    int left = after.value("window/left").toInt(), right = after.value("window/right").toInt();
    int top = after.value("window/top").toInt(), bottom = after.value("window/bottom").toInt();
    EXPECT_GT(right - left, 500);
    EXPECT_GT(bottom - top, 300);
    auto avis = Avis(folder);
    ASSERT_EQ(avis.size(), 2u);
    for (auto& f : avis) {
        int frames = 0;
        EXPECT_TRUE(Finalised(f, &frames)) << f;
        EXPECT_GT(frames, 5) << f;
    }
}

TEST(MainWindowRun, SigtermWhileTheCameraDialogIsOpenStillEnds)
{
    apptest::CleanProfile();
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    s.setValue("main/ssdevdlg", "1");
    s.sync();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("WARDEX_DEMO_CAMERAS", "1");
    p.setProcessEnvironment(env);
    p.start(QString(std::getenv("WARDEX_TEST_BINARY_DIR")) + "/wardex");
    ASSERT_TRUE(p.waitForStarted(10000));
    testenv::Pump(3000);  // the camera selection dialog waits for an answer
    EXPECT_EQ(p.state(), QProcess::Running);
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

TEST(MainWindowRun, FullDiskRecordingsComeBackAndAreFinalisedAtSigterm)
{
    // The record folder on a small real file system that fills up (a tmpfs here; a USB disk or a
    // network mount behaves the same).
    testenv::SmallDisk disk(12 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    apptest::CleanProfile();
    const std::string folder = disk.Path() + "/";
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    s.setValue("main/savepath", QString::fromStdString(folder));
    s.setValue("main/ssdevdlg", "1");  // the selection dialog confirms itself with "task"
    s.setValue("main/fps", "25");
    s.sync();
    auto available = [&] {
        struct statvfs sv;
        return ::statvfs(folder.c_str(), &sv) == 0 ? uint64_t(sv.f_bavail) * sv.f_frsize : 0;
    };
    {
        std::ofstream filler(folder + "filler", std::ios::binary);  // all but 3 MiB
        std::string block(65536, 'x');
        while (available() > (3u << 20) + block.size())
            filler.write(block.data(), block.size()), filler.flush();
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("WARDEX_DEMO_CAMERAS", "2");
    p.setProcessEnvironment(env);
    p.start(QString(std::getenv("WARDEX_TEST_BINARY_DIR")) + "/wardex", {"task"});
    ASSERT_TRUE(p.waitForStarted(10000));

    // Full: both cameras have recorded and no file grows any more, for three seconds on end.
    auto sizes = [&] {
        std::map<std::string, uintmax_t> out;
        std::error_code ec;
        for (const std::string& f : Avis(folder))
            out[f] = fs::file_size(f, ec);
        return out;
    };
    std::map<std::string, uintmax_t> last = sizes();
    int steady = 0;
    ASSERT_TRUE(testenv::WaitFor([&] {
        testenv::Pump(500);
        std::map<std::string, uintmax_t> now = sizes();
        steady = now == last && now.size() >= 2 ? steady + 1 : 0;
        last = now;
        return steady >= 6;
    }, 180000)) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.state(), QProcess::Running);

    // Room again: recording goes on into new files.
    fs::remove(folder + "filler");
    ASSERT_TRUE(testenv::WaitFor([&] {
        int grown = 0;
        for (const auto& [f, size] : sizes())
            if (!last.count(f) && size > 100000)
                ++grown;
        return grown >= 2;
    }, 60000)) << p.readAllStandardError().toStdString();

    p.terminate();  // SIGTERM
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    for (const std::string& f : Avis(folder)) {
        std::string problem;
        EXPECT_TRUE(testenv::AviPlaysWhole(f, nullptr, &problem)) << f << ": " << problem;
    }
}
