#include "app/MainWindowLinks.h"

#include "devices/CameraDS.h"
#include "online/BrowserLauncher.h"
#include "online/HelpCommands.h"
#include "online/UpdateCheck.h"
#include "options/OptionsDlg.h"

void InitOnlineLinks() { InitUpdateInfo(); }
void SetOnlineParent(QWidget* parent) { SetUpdateUiParent(parent); }
void FinishOnlineLinks() { FinishUpdateChecks(); }
void BlockOnlineLaunches(bool blocked) { SetLaunchesBlocked(blocked); }
void StartQuietUpdateCheck() { StartUpdateCheck(false); }
void StartManualUpdateCheck() { StartUpdateCheck(true); }
LRESULT HandleUpdateChecked(WPARAM wParam, LPARAM lParam) { return OnUpdateChecked(wParam, lParam); }
void OpenHelpPage() { OnViewHelp(); }
void OpenBlogPage() { OnVisitBlog(); }
void OpenFeedbackPage() { OnFeedback(); }
void OpenHelpFile() { WinHelp(0, 0); }

void RunOptionsDialog(QWidget* parent)
{
    COptionsDlg dlg(parent, [] { return CCameraDS().CountDevices(); });
    dlg.exec();
}
