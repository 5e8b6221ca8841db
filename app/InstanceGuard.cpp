#include "app/InstanceGuard.h"

#include "app/CommandIds.h"
#include "app/WardexDlg.h"
#include "platform/SessionEnd.h"
#include "platform/SingleInstance.h"
#include "platform/UiText.h"
#include "settings/SettingsStore.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <cstdio>
#include <filesystem>

const char* const kAlreadyRunningText =
    QT_TRANSLATE_NOOP("CInstanceGuard", "Wardex 已在运行：本次启动不录像，已让正在运行的 Wardex 显示主窗口。");
const char* const kNoAnswerText = QT_TRANSLATE_NOOP("CInstanceGuard", "Wardex 已在运行，但没有回应：本次启动不录像。");
const char* const kClosingText =
    QT_TRANSLATE_NOOP("CInstanceGuard", "正在运行的 Wardex 正在退出：等它结束后再启动。");
const char* const kNoGuardText =
    QT_TRANSLATE_NOOP("CInstanceGuard", "无法确定 Wardex 是否已在运行：本次启动不录像");

namespace {
const char* const kNoRuntimeFolderText =
    QT_TRANSLATE_NOOP("CInstanceGuard", "无法使用用户的运行文件夹，以后的启动无法让本程序显示主窗口");
const char* const kNotListeningText = QT_TRANSLATE_NOOP("CInstanceGuard", "无法接收以后启动的请求");

// "text：detail" in the language of the interface.
QString Tr(const char* text, const std::string& detail)
{
    return UiText("CInstanceGuard", "%1：%2").arg(UiText("CInstanceGuard", text), QString::fromStdString(detail));
}

void Say(const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); }

// A running instance that is just starting (or ending without saying so) does not answer for a
// moment; this long a second start keeps trying before it gives up.
constexpr int kWaitMs = 30000;
constexpr int kAskMs = 10000;
constexpr int kPauseMs = 200;

bool SignalCame() { return ExitSignalArrived(0); }
}  // namespace

CInstanceGuard::CInstanceGuard() = default;

CInstanceGuard::~CInstanceGuard() { Release(); }

std::string CInstanceGuard::RuntimeFolder(std::string* why) { return UserRuntimeFolder(g_strInternalName, why); }

std::string CInstanceGuard::CanonicalProfilePath()
{
    namespace fs = std::filesystem;
    const fs::path profile = SettingsStore::ProfilePath();
    std::error_code ec;
    if (fs::path c = fs::canonical(profile, ec); !ec)
        return c.string();
    fs::create_directories(profile.parent_path(), ec);
    if (fs::path dir = fs::canonical(profile.parent_path(), ec); !ec)
        return (dir / profile.filename()).string();
    return fs::absolute(profile, ec).lexically_normal().string();
}

std::string CInstanceGuard::LockPath() { return CanonicalProfilePath() + ".running"; }

std::string CInstanceGuard::InstanceKey()
{
    // One instance per profile: the key names the profile file itself.
    QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(CanonicalProfilePath()),
                                               QCryptographicHash::Sha256)
                          .toHex()
                          .left(16);
    return g_strInternalName + "-" + hash.toStdString();
}

std::unique_ptr<CSingleInstance> CInstanceGuard::Client()
{
    const std::string folder = RuntimeFolder();
    return std::make_unique<CSingleInstance>(LockPath(), folder + "/" + InstanceKey() + ".sock", nullptr);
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

bool CInstanceGuard::TakeFallbackLock(const std::string& folder, const std::string& socketPath, std::string* why)
{
    // The profile's folder takes no lock file (read-only, say): the user's runtime folder holds
    // it instead, which only starts with the same runtime folder see.
    if (folder.empty())
        return false;
    auto instance = std::make_unique<CSingleInstance>(folder + "/" + InstanceKey() + ".lock", socketPath, nullptr);
    std::string more;
    if (instance->TryClaim(&more) == CSingleInstance::Claim::Failed) {
        *why += "; " + more;
        return false;
    }
    m_instance = std::move(instance);
    return true;
}

bool CInstanceGuard::Claim(const std::vector<std::string>&, int* exitCode)
{
    *exitCode = 0;
    std::string why;
    const std::string folder = RuntimeFolder(&why);
    if (folder.empty())
        Say(UiText("CInstanceGuard", "%1（%2）")
                .arg(UiText("CInstanceGuard", kNoRuntimeFolderText), QString::fromStdString(why)));
    // Without a runtime folder nothing listens, but the lock still keeps a second recorder out.
    const std::string socketPath = folder.empty() ? std::string() : folder + "/" + InstanceKey() + ".sock";
    m_instance = std::make_unique<CSingleInstance>(LockPath(), socketPath, nullptr);
    m_instance->SetHandler([this](const QByteArray& request) { return Answer(request); });
    std::string lockWhy;
    if (m_instance->TryClaim(&lockWhy) == CSingleInstance::Claim::Failed) {
        if (!TakeFallbackLock(folder, socketPath, &lockWhy)) {
            Say(Tr(kNoGuardText, lockWhy));
            m_instance.reset();
            *exitCode = 1;
            return false;
        }
        m_instance->SetHandler([this](const QByteArray& request) { return Answer(request); });
    }
    return WaitForTheRunningOne(exitCode);
}

bool CInstanceGuard::WaitForTheRunningOne(int* exitCode)
{
    QElapsedTimer sinceAlive;
    sinceAlive.start();
    bool toldClosing = false;
    for (;;) {
        switch (m_instance->TryClaim()) {
        case CSingleInstance::Claim::Primary:
            if (!m_instance->Listening())
                Say(Tr(kNotListeningText, m_instance->SocketPath().toStdString()));
            return true;
        case CSingleInstance::Claim::Failed:
            Say(UiText("CInstanceGuard", kNoGuardText));
            *exitCode = 1;
            return false;
        case CSingleInstance::Claim::Held: break;
        }
        // Another process runs for this profile.
        QByteArray reply;
        if (m_instance->Ask("show", &reply, kAskMs, SignalCame) == CSingleInstance::AskResult::Answered) {
            if (reply.startsWith("shown")) {
                Say(UiText("CInstanceGuard", kAlreadyRunningText));
                return false;
            }
            if (reply.startsWith("closing")) {
                // It is finishing its recordings: however long that takes, it is alive.
                if (!toldClosing)
                    Say(UiText("CInstanceGuard", kClosingText));
                toldClosing = true;
                sinceAlive.restart();
            }
        }
        // A start ended by a signal while it waits ends at once; it has started nothing.
        if (SignalCame())
            return false;
        if (sinceAlive.elapsed() > kWaitMs) {
            Say(UiText("CInstanceGuard", kNoAnswerText));
            *exitCode = 1;
            return false;
        }
        if (ExitSignalArrived(kPauseMs))
            return false;
    }
}

void CInstanceGuard::Serve(CWardexDlg* dlg)
{
    m_dlg = dlg;
    m_served = m_served || dlg;
}

void CInstanceGuard::Release()
{
    m_dlg = nullptr;
    if (m_instance)
        m_instance->Release();
}

QByteArray CInstanceGuard::Answer(const QByteArray& request)
{
    if (request == "show") {
        // Closing: the asking start waits for the end and then runs in this one's place.
        if ((m_served && !m_dlg) || (m_dlg && (m_dlg->ExitBegun() || m_dlg->Ended())))
            return "closing";
        // Before the window exists the asking start waits and tries again.
        if (!m_dlg)
            return "busy";
        // The same way back as a double click on the notification icon.
        m_dlg->SendMessage(WM_NOTIFY_ICON, NOTIFY_ICON_ID, WM_LBUTTONDBLCLK);
        return "shown " + WindowStateText(m_dlg);
    }
    if (request == "state")
        return WindowStateText(m_dlg);
    return "unknown";
}
