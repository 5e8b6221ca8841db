// A hidden window whose disk fills says why it does not record: the icon's tool tip gives the
// reason and one balloon tells it, as for a lost camera.
#include "AppTestSupport.h"
#include "app/WardexDlg.h"

#include <QSettings>
#include <QSystemTrayIcon>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

using apptest::FakeTray;
using apptest::TrayOverride;

namespace {
std::vector<QString> g_balloons;
void CatchBalloon(QSystemTrayIcon*, const QString&, const QString& text) { g_balloons.push_back(text); }
}  // namespace

TEST(DiskFullNotice, HiddenWindowSaysWhyItDoesNotRecord)
{
    testenv::SmallDisk disk(8 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    TrayOverride tray(FakeTray);
    auto saved = CWardexDlg::s_showMessage;
    CWardexDlg::s_showMessage = CatchBalloon;
    g_balloons.clear();
    apptest::CleanProfile(1);
    const std::string folder = disk.Path() + "/";
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    s.setValue("main/savepath", QString::fromStdString(folder));
    s.setValue("main/fps", "25");
    s.sync();
    theSettings.Load();
    theSettings.hide = 1;
    {
        // All but a little room: the first file fills the rest.
        std::ofstream filler(folder + "filler", std::ios::binary);
        std::string block(65536, 'x');
        struct statvfs sv{};
        while (::statvfs(folder.c_str(), &sv) == 0 && uint64_t(sv.f_bavail) * sv.f_frsize > (1u << 20) + block.size())
            filler.write(block.data(), block.size()), filler.flush();
    }
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_FALSE(dlg.isVisible());
    ASSERT_TRUE(testenv::WaitFor([&] { return !dlg.RecordingFault().isEmpty(); }, 120000));
    EXPECT_EQ(dlg.RecordingFault(), QStringLiteral("磁盘空间不足，录像无法写入"));
    ASSERT_NE(dlg.TrayIcon(), nullptr);
    EXPECT_TRUE(dlg.TrayIcon()->toolTip().contains(QStringLiteral("磁盘空间不足"))) << dlg.TrayIcon()->toolTip().toStdString();
    ASSERT_TRUE(testenv::WaitFor([&] {
        for (const QString& b : g_balloons)
            if (b == QStringLiteral("录像中断：磁盘空间不足，录像无法写入"))
                return true;
        return false;
    }, 10000));
    dlg.OnCancel();
    CWardexDlg::s_showMessage = saved;
}
