#include "app/MainWindowLinks.h"

void StartQuietUpdateCheck() {}
void StartManualUpdateCheck() {}
LRESULT HandleUpdateChecked(WPARAM, LPARAM) { return 0; }
void OpenHelpPage() {}
void OpenBlogPage() {}
void OpenFeedbackPage() {}
void OpenHelpFile() {}
void RunOptionsDialog(QWidget*) {}
