#include "online/UpdateCheck.h"
#include "platform/DialogFrame.h"

#include "settings/SettingsStore.h"
#include "online/BrowserLauncher.h"
#include "online/HttpDownload.h"
#include "online/UpdateCheckThreads.h"
#include "online/UpdateDocument.h"
#include "online/UpdateInfoRecord.h"
#include "platform/UiText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <mutex>

const char* const kProgramVersion = "2014.2";
// The Chinese texts; they are shown through Tr, in the language of the interface.
const QString g_strCheckFailedText = QString::fromUtf8(QT_TRANSLATE_NOOP("UpdateCheck",
    "无法获取最新版本信息，可能是以下原因导致：\n1.网络连接断开；\n2.防火墙阻止了本软件，请允许本软件访问网络；\n"
    "3.杀软误报，请让杀软放行本软件；\n"));
const QString kCheckingText = QString::fromUtf8(QT_TRANSLATE_NOOP("UpdateCheck", "正在检查是否有最新版本……"));
const QString kUpToDateText = QString::fromUtf8(QT_TRANSLATE_NOOP("UpdateCheck", "当前版本已经是最新!"));
const QString kNewerVersionText =
    QString::fromUtf8(QT_TRANSLATE_NOOP("UpdateCheck", "发现有更新的版本，请到官网下载最新版本!"));

const QString kCheckFailedShortText = QString::fromUtf8(QT_TRANSLATE_NOOP("UpdateCheck", "无法获取最新版本信息"));

namespace {

QString Tr(const QString& chinese)
{
    return UiText("UpdateCheck", chinese.toUtf8().constData());
}

// The project's own addresses; a deployment points elsewhere through the profile (section online).
constexpr const char* kBuiltInPrimary = "https://www.wardex.cn/url/Wardex.xml";
constexpr const char* kBuiltInFallback = "https://gitee.com/wardex/wardex/raw/master/Wardex.xml";
constexpr const char* kBuiltInHelp = "https://www.wardex.cn/help/wardex.html";

std::mutex g_checkMutex;         // one check at a time
QPointer<QWidget> g_uiParent;    // UI thread only
bool g_quitHooked = false;       // UI thread only

UpdateCheckThreads& Threads()
{
    static UpdateCheckThreads threads;
    return threads;
}

std::string ProfileAddress(const char* key, const char* builtIn)
{
    std::string value = theSettings.GetString("online", key, "");
    return value.empty() ? builtIn : value;
}

QWidget* BoxParent() { return g_uiParent ? g_uiParent.data() : QApplication::activeWindow(); }

// UI thread.
void ShowBox(QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, QString::fromStdString(g_strTitle), text, QMessageBox::Ok, BoxParent(), kDialogFrameFlags);
    box.setObjectName("UpdateCheckMessage");
    box.exec();
}

// From any thread: shows the box on the UI thread and returns when it has been closed. Nothing is
// shown while the program is closing.
void ShowBoxOnUiThread(QMessageBox::Icon icon, const QString& text)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || DownloadsCancelled() || LaunchesBlocked())
        return;
    auto show = [icon, text] {
        if (!DownloadsCancelled() && !LaunchesBlocked())
            ShowBox(icon, text);
    };
    if (app->thread() == QThread::currentThread())
        show();
    else
        QMetaObject::invokeMethod(app, show, Qt::BlockingQueuedConnection);
}

}  // namespace

QString ShortUpdateStatus(const QString& text)
{
    if (text == g_strCheckFailedText || text == Tr(g_strCheckFailedText))
        return Tr(kCheckFailedShortText);
    return text;
}

std::string UpdateUrlPrimary() { return ProfileAddress("update", kBuiltInPrimary); }
std::string UpdateUrlFallback() { return ProfileAddress("update2", kBuiltInFallback); }
std::string DefaultHelpUrl() { return ProfileAddress("help", kBuiltInHelp); }

void InitUpdateInfo()
{
    std::string help = DefaultHelpUrl();
    g_updateInfo.Modify([&](UpdateInfo& info) { info.helpUrl = help; });
}

bool FetchUpdateInfo(const std::string& url)
{
    g_updateInfo.Modify([](UpdateInfo& info) { info.scripts.clear(); });
    std::string text;
    if (!DownloadToCache(url, text) && DownloadToMemory(url, text) != 0)
        return false;
    // A page without a version element (a login page of a hotspot answers 200 too) is no update
    // document: it changes nothing and counts as a failed address.
    bool accepted = false;
    g_updateInfo.Modify([&](UpdateInfo& info) {
        UpdateInfo next = info;
        if (ParseUpdateDocument(text, next)) {
            info = std::move(next);
            accepted = true;
        }
    });
    return accepted;
}

uint32_t UpdateCheckProc(uintptr_t argument, UpdateCheckReports* reports)
{
    std::lock_guard lock(g_checkMutex);
    if (DownloadsCancelled())
        return 0;
    bool ok = FetchUpdateInfo(UpdateUrlPrimary());
    if (!ok && !DownloadsCancelled())
        ok = FetchUpdateInfo(UpdateUrlFallback());
    if (DownloadsCancelled())  // the program is closing: nobody is told any more
        return 0;
    if (ok) {
        if (g_updateInfo.Copy().version != kProgramVersion) {
            if (reports)
                reports->UpdateChecked(kUpdateNewerVersion);
        } else {
            if (reports)
                reports->UpdateStatus(Tr(kUpToDateText));
            if (argument != 0)
                ShowBoxOnUiThread(QMessageBox::NoIcon, Tr(kUpToDateText));
        }
    } else if (reports) {
        reports->UpdateStatus(Tr(g_strCheckFailedText));
        reports->UpdateChecked(kUpdateCheckFailed);
    }
    return 0;
}

intptr_t OnUpdateChecked(uintptr_t result)
{
    if (result != kUpdateNewerVersion || DownloadsCancelled() || LaunchesBlocked())
        return 0;
    ShowBox(QMessageBox::Information, Tr(kNewerVersionText));
    // The program may have begun to close while the box was open: then nothing is opened.
    OpenInBrowser(g_updateInfo.Copy().downUrl);
    return 0;
}

void StartUpdateCheck(bool manual, UpdateCheckReports* reports)
{
    if (!g_quitHooked && QCoreApplication::instance()) {
        g_quitHooked = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         QCoreApplication::instance(), [] { FinishUpdateChecks(); });
    }
    if (!manual && reports)
        reports->UpdateStatus(Tr(kCheckingText));
    const uintptr_t argument = manual ? 1 : 0;
    Threads().Start([argument, reports] { UpdateCheckProc(argument, reports); });
}

void FinishUpdateChecks()
{
    Threads().CancelAndJoin(true);
    SetDownloadsCancelled(false);
}

void SetUpdateUiParent(QWidget* parent) { g_uiParent = parent; }

int UpdateCheckThreadCount() { return Threads().Running(); }
