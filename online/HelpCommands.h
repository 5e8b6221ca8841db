// The Help menu's commands and the F1 help of the main window. UI thread.
#pragma once
#include <cstdint>
#include <string>

constexpr unsigned HELP_CONTEXT = 1;  // a context help request

// 32804 "查看帮助文件": opens g_updateInfo.helpUrl.
void OnViewHelp();
// 32795 "访问官方博客": opens g_updateInfo.blogUrl. False when there is no address yet (the
// addresses come with the update information, which no check has brought so far).
bool OnVisitBlog();
// 32796 "反馈留言": opens g_updateInfo.mailUrl; false as for OnVisitBlog.
bool OnFeedback();
// Why OnVisitBlog or OnFeedback opened nothing.
std::string NoAddressYetText();

// The local help page in the language of the interface: "help.html" (Chinese) or "help_en.html"
// (English) among the program's resources.
std::string HelpFilePath();
// F1 help: asks the desktop to open HelpFilePath(); the result is not looked at.
void WinHelp(uintptr_t data, unsigned command);
