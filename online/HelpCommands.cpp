#include "online/HelpCommands.h"

#include "settings/SettingsStore.h"
#include "settings/ResourceFolder.h"
#include "online/BrowserLauncher.h"
#include "online/UpdateInfoRecord.h"

#include "platform/UiLanguage.h"
#include "platform/UiText.h"

#include <QUrl>

void OnViewHelp() { OpenInBrowser(g_updateInfo.Copy().helpUrl); }
namespace {
bool OpenKnown(const std::string& address)
{
    if (address.empty())
        return false;
    OpenInBrowser(address);
    return true;
}
}  // namespace

bool OnVisitBlog() { return OpenKnown(g_updateInfo.Copy().blogUrl); }
bool OnFeedback() { return OpenKnown(g_updateInfo.Copy().mailUrl); }

std::string NoAddressYetText()
{
    return UiString("HelpCommands", "还没有取得这个网址：它随更新信息一起下载，而更新检查尚未成功（可能正在检查，或无法连接网络）。请稍后再试，或按“更新软件”检查更新。");
}

std::string HelpFilePath()
{
    // The page in the language of the interface.
    return GetResourceFolder() + (UiLanguageFromEnvironment() == UiLanguage::English ? "help_en.html" : "help.html");
}

void WinHelp(uintptr_t, unsigned)
{
    // Every kind of help request opens the same page; there is no other help system to pass
    // non-context requests on to.
    ShellOpen(QUrl::fromLocalFile(QString::fromStdString(HelpFilePath())));
}
