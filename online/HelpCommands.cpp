#include "online/HelpCommands.h"

#include "settings/SettingsStore.h"
#include "settings/ResourceFolder.h"
#include "online/BrowserLauncher.h"
#include "online/UpdateInfoRecord.h"

#include <QUrl>

void OnViewHelp() { OpenInBrowser(g_updateInfo.Copy().helpUrl); }
void OnVisitBlog() { OpenInBrowser(g_updateInfo.Copy().blogUrl); }
void OnFeedback() { OpenInBrowser(g_updateInfo.Copy().mailUrl); }

std::string HelpFilePath() { return GetResourceFolder() + "help.html"; }

void WinHelp(uintptr_t, unsigned)
{
    // Every kind of help request opens the same page; there is no other help system to pass
    // non-context requests on to.
    ShellOpen(QUrl::fromLocalFile(QString::fromStdString(HelpFilePath())));
}
