// The main window's links to the options dialog, the update check and the web pages. UI thread.
#pragma once
#include "platform/WindowMessages.h"

class QWidget;

void StartQuietUpdateCheck();
void StartManualUpdateCheck();
LRESULT HandleUpdateChecked(WPARAM wParam, LPARAM lParam);
void OpenHelpPage();
void OpenBlogPage();
void OpenFeedbackPage();
void OpenHelpFile();
void RunOptionsDialog(QWidget* parent);
