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
void StartQuietUpdateCheck(UpdateCheckReports* reports) { StartUpdateCheck(false, reports); }
void StartManualUpdateCheck(UpdateCheckReports* reports) { StartUpdateCheck(true, reports); }
LRESULT HandleUpdateChecked(WPARAM wParam) { return OnUpdateChecked(wParam); }
void OpenHelpPage() { OnViewHelp(); }
void OpenBlogPage() { OnVisitBlog(); }
void OpenFeedbackPage() { OnFeedback(); }
void OpenHelpFile() { WinHelp(0, 0); }

void RunOptionsDialog(QWidget* parent)
{
    COptionsDlg dlg(parent, [] { return CCameraDS().CountDevices(); });
    dlg.exec();
}
