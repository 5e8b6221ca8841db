#include "app/InstanceGuard.h"

#include "app/CommandIds.h"
#include "app/StartupArgs.h"
#include "app/WardexDlg.h"
#include "platform/SingleInstance.h"
#include "platform/UiText.h"
#include "settings/SettingsStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

const char* const kAlreadyRunningText =
    QT_TRANSLATE_NOOP("CInstanceGuard", "Wardex 已在运行：本次启动不录像，已让正在运行的 Wardex 显示主窗口。");
const char* const kNoAnswerText = QT_TRANSLATE_NOOP("CInstanceGuard", "Wardex 已在运行，但没有回应：本次启动不录像。");

namespace {
const char* const kNoRuntimeFolderText =
    QT_TRANSLATE_NOOP("CInstanceGuard", "无法使用用户的运行文件夹，不检查 Wardex 是否已在运行");
const char* const kNotListeningText = QT_TRANSLATE_NOOP("CInstanceGuard", "无法接收以后启动的请求");

// "text：detail" in the language of the interface.
QString Tr(const char* text, const QString& detail)
{
    return UiText("CInstanceGuard", "%1：%2").arg(UiText("CInstanceGuard", text), detail);
}

// A running instance that is just starting or ending does not answer for a moment; this long a
// second start keeps trying before it gives up.
constexpr int kWaitMs = 30000;
constexpr int kAskMs = 10000;
}  // namespace

CInstanceGuard::CInstanceGuard()
{
    QObject::connect(&m_retry, &QTimer::timeout, [this] {
        if (m_instance && m_instance->TryBecomePrimary()) {
            m_retry.stop();
            if (!m_instance->Listening())
                std::fprintf(stderr, "%s\n", qPrintable(Tr(kNotListeningText, m_instance->SocketPath())));
        }
    });
}

CInstanceGuard::~CInstanceGuard() { Release(); }

std::string CInstanceGuard::RuntimeFolder(std::string* why) { return UserRuntimeFolder(g_strInternalName, why); }

std::string CInstanceGuard::InstanceKey()
{
    // One instance per profile: the key names the profile file.
    QByteArray path = QDir::cleanPath(QString::fromStdString(SettingsStore::ProfilePath())).toUtf8();
    QByteArray hash = QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16);
    return g_strInternalName + "-" + hash.toStdString();
}

QByteArray CInstanceGuard::WindowStateText(const CWardexDlg* dlg)
{
    bool visible = dlg && dlg->isVisible();
    bool minimized = dlg && dlg->isMinimized();
    bool keepHidden = dlg && dlg->m_bKeepHidden != 0;
    return QByteArray("visible=") + (visible ? "1" : "0") + " minimized=" + (minimized ? "1" : "0") +
           " keephidden=" + (keepHidden ? "1" : "0");
}

bool CInstanceGuard::IsPrimary() const { return m_instance && m_instance->IsPrimary(); }

bool CInstanceGuard::Claim(const std::vector<std::string>& args, int* exitCode)
{
    *exitCode = 0;
    std::string why;
    std::string folder = RuntimeFolder(&why);
    if (folder.empty()) {
        // Recording matters more than the rule: go on without it.
        const QString text = UiText("CInstanceGuard", "%1（%2）")
                                 .arg(UiText("CInstanceGuard", kNoRuntimeFolderText), QString::fromStdString(why));
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return true;
    }
    m_instance = std::make_unique<CSingleInstance>(folder, InstanceKey());
    m_instance->SetHandler([this](const QByteArray& request) { return Answer(request); });
    auto becomePrimary = [this] {
        if (!m_instance->TryBecomePrimary())
            return false;
        if (!m_instance->Listening())
            std::fprintf(stderr, "%s\n", qPrintable(Tr(kNotListeningText, m_instance->SocketPath())));
        return true;
    };

    if (ParseStartupArgs(args).deleteFile) {
        // Exempt: it runs in any case, and is the one later starts reach once the lock is free.
        if (!becomePrimary())
            m_retry.start(1000);
        return true;
    }
    QElapsedTimer t;
    t.start();
    for (;;) {
        // Asking first: a live instance answers even if its lock should look stale.
        QByteArray reply;
        if (m_instance->Ask("show", &reply, kAskMs) == CSingleInstance::AskResult::Answered &&
            reply.startsWith("shown")) {
            std::fprintf(stderr, "%s\n", qPrintable(UiText("CInstanceGuard", kAlreadyRunningText)));
            return false;
        }
        // Nobody answered (none running, one starting or one ending): the lock decides.
        if (becomePrimary())
            return true;
        if (t.elapsed() > kWaitMs) {
            std::fprintf(stderr, "%s\n", qPrintable(UiText("CInstanceGuard", kNoAnswerText)));
            *exitCode = 1;
            return false;
        }
        QThread::msleep(200);
    }
}

void CInstanceGuard::Serve(CWardexDlg* dlg) { m_dlg = dlg; }

void CInstanceGuard::Release()
{
    m_retry.stop();
    m_dlg = nullptr;
    if (m_instance)
        m_instance->Release();
}

QByteArray CInstanceGuard::Answer(const QByteArray& request)
{
    if (request == "show") {
        // Before the window exists and once it has ended, the asking start waits and tries again.
        if (!m_dlg || m_dlg->Ended())
            return "busy";
        // The same way back as a double click on the notification icon.
        m_dlg->SendMessage(WM_NOTIFY_ICON, NOTIFY_ICON_ID, WM_LBUTTONDBLCLK);
        return "shown " + WindowStateText(m_dlg);
    }
    if (request == "state")
        return WindowStateText(m_dlg);
    return "unknown";
}
