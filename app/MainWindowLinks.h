// The main window's links to the options dialog, the update check and the web pages. UI thread.
#pragma once
#include "platform/WindowMessages.h"

#include <QString>
#include <string>

class QWidget;
class UpdateCheckReports;

// Start-up: the help page address of the update record.
void InitOnlineLinks();
// Parent window of the update check's message boxes.
void SetOnlineParent(QWidget* parent);
// Waits for update checks still running, keeping the event loop going (before the window goes).
void FinishOnlineLinks();
// Once the program has begun to close, no web page, help page or update box is opened any more.
void BlockOnlineLaunches(bool blocked);
// The update check, telling reports what it finds.
void StartQuietUpdateCheck(UpdateCheckReports* reports);
void StartManualUpdateCheck(UpdateCheckReports* reports);
LRESULT HandleUpdateChecked(WPARAM wParam);
void OpenHelpPage();
// False, and nothing opened, before an update check has brought the address.
bool OpenBlogPage();
bool OpenFeedbackPage();
// What to say then.
QString NoWebAddressText();
void OpenHelpFile();
// The options dialog; its storage group measures the recordings of recordFolder.
void RunOptionsDialog(QWidget* parent, const std::string& recordFolder);
