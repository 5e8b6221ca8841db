// The update check: fetching the update description, comparing versions, the status texts and
// message boxes, and the check threads. StartUpdateCheck, FinishUpdateChecks, OnUpdateChecked,
// SetUpdateUiParent and InitUpdateInfo: UI thread. FetchUpdateInfo and UpdateCheckProc: the check
// thread (tests may call them anywhere).
#pragma once
#include <QString>

#include <cstdint>
#include <string>

class QWidget;

extern const char* const kProgramVersion;       // "2014.2"
extern const QString g_strCheckFailedText;      // status text when no document could be fetched
extern const QString kCheckingText;             // "正在检查是否有最新版本……"
extern const QString kUpToDateText;             // "当前版本已经是最新!"
extern const QString kNewerVersionText;         // "发现有更新的版本，请到官网下载最新版本!"

// The status text as a narrow pane shows it: the failed check's explanation of several lines
// becomes "无法获取最新版本信息" (in the interface's language); any other text stays as it is.
// The caller shows the whole text where there is room (a tool tip). Any thread.
QString ShortUpdateStatus(const QString& text);

// Result codes of a check, as UpdateCheckReports::UpdateChecked gets them.
constexpr uintptr_t kUpdateCheckFailed = 0;
constexpr uintptr_t kUpdateNewerVersion = 2;

// What a check tells the window that started it; the window implements this, and must outlive
// the checks it started (FinishUpdateChecks before it goes).
class UpdateCheckReports {
public:
    virtual ~UpdateCheckReports() = default;
    // A text for the status pane of the update check. Any thread; returns at once.
    virtual void UpdateStatus(const QString& text) = 0;
    // The check's result; the window runs OnUpdateChecked(result) on its own thread, and the
    // check thread waits until it has.
    virtual void UpdateChecked(uintptr_t result) = 0;
};

// Addresses of the update document and the help page; the profile keys online/update,
// online/update2 and online/help replace the built-in ones (they are read, never written).
std::string UpdateUrlPrimary();
std::string UpdateUrlFallback();
std::string DefaultHelpUrl();

// Start-up: the help address of g_updateInfo becomes DefaultHelpUrl().
void InitUpdateInfo();

// Downloads the document from url (cache method first, then in memory) and, when it carries a
// version element, reads it into g_updateInfo. The record's scripts are emptied first in any case.
// True when such a document was received.
bool FetchUpdateInfo(const std::string& url);

// One whole check; argument 0 = the quiet start-up check, non-zero = asked for by the user.
// Checks never overlap: a second one waits for the first. What it finds goes to reports (none
// when null). Returns 0.
uint32_t UpdateCheckProc(uintptr_t argument, UpdateCheckReports* reports);

// The window's handling of a check's result, on its thread: for kUpdateNewerVersion shows the
// announcement and then opens the download address; other codes do nothing, and so does every
// code while launches are blocked (LaunchesBlocked, also when they become blocked while the
// announcement is open). Returns 0.
intptr_t OnUpdateChecked(uintptr_t result);

// Starts a check on its own thread, telling reports what it finds. The quiet check (manual =
// false) first says kCheckingText. The thread holds no widget pointer.
void StartUpdateCheck(bool manual, UpdateCheckReports* reports);

// Cancels running checks (their downloads stop, no further box is shown) and waits for them while
// keeping the event loop running. Call before the main window goes away; also runs by itself when
// the application is about to quit. Later StartUpdateCheck calls work again.
void FinishUpdateChecks();

// Parent of the check's message boxes (null: the active window). Kept as a guarded pointer.
void SetUpdateUiParent(QWidget* parent);

// Check threads that have not finished yet.
int UpdateCheckThreadCount();
