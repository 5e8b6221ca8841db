/*
 * Tests the help, blog and feedback commands and the local help pages shipped beside the program.
 * Each test starts from freshly reset update info and records browser opens through replaced
 * launch hooks. TearDown restores the hooks and resets the shared g_updateInfo, so addresses
 * fetched or modified in one test don't carry into the next. The help address comes from the
 * built-in default, a profile setting or a document fetched from a loopback server, and a command
 * opens nothing if its address is not a web address.
 */
#include "settings/SettingsStore.h"
#include "online/BrowserLauncher.h"
#include "online/HelpCommands.h"
#include "online/LoopbackServer.h"
#include "online/UpdateCheck.h"
#include "online/UpdateInfoRecord.h"
#include "support/TestEnv.h"

#include <QSettings>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class HelpCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::FreshHome();
        BrowserLaunchHooks hooks;
        hooks.shellOpen = [this](const QUrl& url) {
            m_opened.push_back(url.toString().toStdString());
            return true;
        };
        hooks.run = [this](const std::vector<std::string>& argv) {
            m_started.push_back(argv);
            return true;
        };
        m_previous = SetBrowserLaunchHooks(hooks);
        // Reset before InitUpdateInfo, so an address left by another test can't replace the
        // default being checked.
        g_updateInfo.Reset();
        InitUpdateInfo();
    }
    void TearDown() override
    {
        SetBrowserLaunchHooks(m_previous);
        g_updateInfo.Reset();
    }
    std::vector<std::string> m_opened;
    std::vector<std::vector<std::string>> m_started;
    BrowserLaunchHooks m_previous;
};

}  // namespace

TEST_F(HelpCommands, HelpOpensDefaultThenFetchedAddress)
{
    OnViewHelp();
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], DefaultHelpUrl());

    loopback::Server server;
    // The served document carries version and help elements; after a successful fetch, its help
    // address replaces the default for the next OnViewHelp.
    server.Serve("/doc", "<version>2014.2</version><help>https://example.com/new-help</help>");
    ASSERT_TRUE(FetchUpdateInfo(server.Url("/doc")));
    OnViewHelp();
    ASSERT_EQ(m_opened.size(), 2u);
    EXPECT_EQ(m_opened[1], "https://example.com/new-help");
}

TEST_F(HelpCommands, ProfileHelpAddressReplacesBuiltIn)
{
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    // Only the stored text is checked; the address is handed to the recording hook and never
    // contacted.
    s.setValue("online/help", "http://127.0.0.1:9/help/wardex.html");
    s.sync();
    // Called again because the settings were written after SetUp had already initialised the
    // update info.
    InitUpdateInfo();
    OnViewHelp();
    EXPECT_EQ(m_opened, std::vector<std::string>{"http://127.0.0.1:9/help/wardex.html"});
}

TEST_F(HelpCommands, EachCommandOpensItsAddressAndOnlyWebAddresses)
{
    struct Case {
        const char* what;
        std::string help, blog, mail;
        std::vector<std::string> opened;
    };
    // Blog and feedback have no address until a fetch supplies one, so with only help set, a
    // single address is opened. Rejected addresses are not passed to the run fallback either, as
    // the empty m_started check shows.
    const Case cases[] = {
        {"nothing fetched: blog and feedback have no address", "https://h/", "", "", {"https://h/"}},
        {"all three", "https://h/", "https://b/", "https://m/", {"https://h/", "https://b/", "https://m/"}},
        {"local program path", "C:\\Windows\\system32\\calc.exe", "/usr/bin/xterm", "file:///etc/passwd", {}},
        {"network path", "\\\\server\\share\\evil.exe", "smb://server/share", "mailto:me@example.com", {}},
        {"blank or quote", "https://h/ --flag", "https://b/\"x", "https://m/\n", {}},
    };
    for (const Case& c : cases) {
        m_opened.clear();
        g_updateInfo.Modify([&](UpdateInfo& i) {
            i.helpUrl = c.help;
            i.blogUrl = c.blog;
            i.mailUrl = c.mail;
        });
        OnViewHelp();
        OnVisitBlog();
        OnFeedback();
        EXPECT_EQ(m_opened, c.opened) << c.what;
        EXPECT_TRUE(m_started.empty()) << c.what;
    }
}

TEST_F(HelpCommands, F1OpensLocalHelpPage)
{
    const std::string expected = QUrl::fromLocalFile(QString::fromStdString(HelpFilePath())).toString().toStdString();
    EXPECT_EQ(HelpFilePath(), SettingsStore::GetProgramFolder() + "help.html");
    // The help context request and any other request kind each open the file URL of HelpFilePath
    // once, through the shell hook only.
    WinHelp(0, HELP_CONTEXT);
    EXPECT_EQ(m_opened, std::vector<std::string>{expected});
    WinHelp(0, 3);  // any other kind of request opens the same page once
    EXPECT_EQ(m_opened, (std::vector<std::string>{expected, expected}));
    EXPECT_TRUE(m_started.empty());
}

TEST_F(HelpCommands, HelpPageBesideProgramUsesProgramTexts)
{
    std::ifstream in(HelpFilePath(), std::ios::binary);
    ASSERT_TRUE(in) << HelpFilePath();
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string page = ss.str();
    // The page is read as raw bytes, so these texts must appear in UTF-8, as the charset meta tag
    // it also looks for declares.
    for (const char* text : {"开始监控录像", "停止监控录像", "拍取照片", "打开录像文件夹", "窗口置顶", "最小化到托盘",
                             "退出", "选项", "查看帮助文件", "访问官方博客", "反馈留言", "开始录像", "停止录像",
                             "选项设置", "更新软件", "查看帮助", "监控预览窗布局", "录像保存目录：", "录像帧率FPS：",
                             "显示视频设备选择框", "录像的时候显示时间标签", "分段录像，单个录像文件时长：",
                             "不分段", "启用人脸识别", "开机自动运行软件", "软件启动后自动开始监控录像",
                             "运行时隐藏窗口", "监控录像/", "/auto", "task", "delete", "当前版本已经是最新!", "本地帮助", "显示主窗口",
                             "发现有更新的版本，请到官网下载最新版本!", "<meta charset=\"utf-8\">"})
        EXPECT_NE(page.find(text), std::string::npos) << text;
}

TEST_F(HelpCommands, BlogAndFeedbackWithoutAnAddressYetSaySo)
{
    m_opened.clear();
    g_updateInfo.Modify([](UpdateInfo& i) {
        i.blogUrl.clear();
        i.mailUrl.clear();
    });
    // Both return false and open nothing when their address is empty; once the blog address is
    // set, OnVisitBlog returns true and opens it.
    EXPECT_FALSE(OnVisitBlog());
    EXPECT_FALSE(OnFeedback());
    EXPECT_TRUE(m_opened.empty());
    EXPECT_NE(NoAddressYetText().find("更新检查尚未成功"), std::string::npos);
    g_updateInfo.Modify([](UpdateInfo& i) { i.blogUrl = "https://blog.example.com/"; });
    EXPECT_TRUE(OnVisitBlog());
    EXPECT_EQ(m_opened.size(), 1u);
}

TEST_F(HelpCommands, LocalHelpPageFollowsTheInterfaceLanguage)
{
    struct Case { const char* lang; const char* page; };
    for (const Case& c : {Case{"en_US.UTF-8", "help_en.html"}, Case{"zh_CN.UTF-8", "help.html"}, Case{"C", "help.html"}}) {
        // LANGUAGE, LC_ALL and LC_MESSAGES are cleared so LANG alone decides: an English locale
        // selects help_en.html, while Chinese and the plain C locale both give help.html.
        testenv::ScopedEnv language("LANGUAGE", nullptr), all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr),
            lang("LANG", c.lang);
        EXPECT_EQ(HelpFilePath(), SettingsStore::GetProgramFolder() + c.page) << c.lang;
    }
    // Both pages are there beside the program, and each names every part of the program.
    for (const char* page : {"help.html", "help_en.html"}) {
        std::ifstream in(SettingsStore::GetProgramFolder() + page);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty()) << page;
        // Each page must carry all five section ids, so that both languages cover the same parts
        // of the program.
        for (const char* anchor : {"id=\"netcam\"", "id=\"player\"", "id=\"storage\"", "id=\"tray\"", "id=\"options\""})
            EXPECT_NE(text.find(anchor), std::string::npos) << page << " " << anchor;
    }
}
