/*
 * Checks that a profile with garbage in front of its sections still yields the settings that can
 * be read, leaves a ".bak" copy of the damaged file, and has the status bar's pane 1 report this
 * beside the save folder. A clean profile gets no such notice.
 */
#include "AppTestSupport.h"
#include "app/WardexDlg.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(ProfileNotice, DamagedProfileIsReportedInTheStatusBar)
{
    apptest::CleanProfile();
    const std::string folder = testenv::MakeTempDir("rec") + "/";
    const std::string profile = SettingsStore::ProfilePath();
    std::string text;
    {
        // The profile is read whole so that the rewritten file keeps every existing setting behind
        // the garbage.
        std::ifstream in(profile, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Garbage in front of the sections, as a crash during a copy leaves it.
    std::ofstream(profile, std::ios::binary | std::ios::trunc)
        << "\x00\x00\x00\x00\xFF\xD8\xFF garbage\n"s << text << "[main]\nsavepath=" << folder << "\n";
    // Loading the damaged profile is what must leave the ".bak" copy checked next.
    theSettings.Load();
    const std::string copy = profile + ".bak";
    ASSERT_TRUE(fs::exists(copy));

    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.m_strSaveFolder, folder);  // the still-valid folder is used
    EXPECT_EQ(dlg.StatusBar()->GetText(1), "视频保存文件夹：" + QString::fromStdString(folder) +
                                               "（设置文件有损坏，能读出的设置已保留，原文件已备份为：" +
                                               QString::fromStdString(copy) + "）");
    dlg.OnCancel();

    // A clean start says nothing about it.
    apptest::CleanProfile();
    CWardexDlg clean({"wardex"});
    clean.OnInitDialog();
    // indexOf gives -1 only when no backup wording appears anywhere in pane 1.
    EXPECT_EQ(clean.StatusBar()->GetText(1).indexOf("备份"), -1);
    clean.OnCancel();
}
