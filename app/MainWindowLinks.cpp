/*
 * Forwards the main window's calls to the update check, the help and web pages and the options
 * dialog, so the window reaches those parts through this one header.
 */
#include "app/MainWindowLinks.h"

#include "devices/CameraDS.h"
#include "engine/StorageRules.h"
#include "online/BrowserLauncher.h"
#include "online/HelpCommands.h"
#include "online/UpdateCheck.h"
#include "options/OptionsDlg.h"

void InitOnlineLinks() { InitUpdateInfo(); }
void SetOnlineParent(QWidget* parent) { SetUpdateUiParent(parent); }
void FinishOnlineLinks() { FinishUpdateChecks(); }
void BlockOnlineLaunches(bool blocked) { SetLaunchesBlocked(blocked); }
// The quiet check passes false as the first argument and the manual one passes true; otherwise the
// two are the same call.
void StartQuietUpdateCheck(UpdateCheckReports* reports) { StartUpdateCheck(false, reports); }
void StartManualUpdateCheck(UpdateCheckReports* reports) { StartUpdateCheck(true, reports); }
LRESULT HandleUpdateChecked(WPARAM wParam) { return OnUpdateChecked(wParam); }
void OpenHelpPage() { OnViewHelp(); }
bool OpenBlogPage() { return OnVisitBlog(); }
bool OpenFeedbackPage() { return OnFeedback(); }
QString NoWebAddressText() { return QString::fromStdString(NoAddressYetText()); }
void OpenHelpFile() { WinHelp(0, 0); }

void RunOptionsDialog(QWidget* parent, const std::string& recordFolder)
{
    // The dialog gets two callbacks: one counts the capture devices, the other scans recordFolder
    // as of now and turns the measured usage into text. The folder is captured by value, so the
    // callback holds its own copy of it.
    COptionsDlg dlg(parent, [] { return CCameraDS().CountDevices(); }, [recordFolder] {
        return QString::fromStdString(UsageText(MeasureUsage(ScanRecordings(recordFolder, {}, time(nullptr)))));
    });
    dlg.exec();
}
