// Opening a folder without a file manager says so and shows where the folder is.
#include "app/FolderOpener.h"
#include "options/MessageBoxRecorder.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

TEST(FolderOpener, WithoutAFileManagerItSaysSoAndShowsThePath)
{
    const std::string empty = testenv::MakeTempDir("nobin");
    testenv::ScopedEnv path("PATH", empty.c_str());
    EXPECT_FALSE(FileManagerAvailable());
    MessageBoxRecorder rec;
    const std::string folder = testenv::MakeTempDir("rec") + "/监控录像/";
    EXPECT_FALSE(OpenFolderOrShowPath(folder, nullptr));
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].text, QStringLiteral("没有可以打开文件夹的文件管理器。文件夹位置：\n") + QString::fromStdString(folder));
}
