// The main window's notification-area icon and the way back from it.
#include "app/WardexDlg.h"

#include "app/CommandIds.h"
#include "settings/SettingsStore.h"

#include <QSystemTrayIcon>

namespace {
bool SystemTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }
}

bool (*CWardexDlg::s_trayAvailable)() = SystemTrayAvailable;

bool CWardexDlg::TrayIconVisible() const { return m_tray && m_tray->isVisible(); }

void CWardexDlg::AddNotifyIcon()
{
    if (!s_trayAvailable() || m_tray)
        return;
    m_tray = new QSystemTrayIcon(m_hIcon, this);
    m_tray->setToolTip(QString::fromStdString(g_strTitle).left(127));
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        unsigned mouse = r == QSystemTrayIcon::DoubleClick ? WM_LBUTTONDBLCLK
                       : r == QSystemTrayIcon::Context     ? WM_RBUTTONUP
                                                           : WM_LBUTTONUP;
        PostMessage(WM_NOTIFY_ICON, NOTIFY_ICON_ID, mouse);
    });
    m_tray->show();
}

void CWardexDlg::RemoveNotifyIcon()
{
    if (m_tray) {
        m_tray->hide();
        delete m_tray;
        m_tray = nullptr;
    }
}

void CWardexDlg::OnNotifyIcon(WPARAM, LPARAM lParam)
{
    if (static_cast<unsigned>(lParam) != WM_LBUTTONDBLCLK)
        return;
    m_bKeepHidden = 0;
    show();
    showNormal();
    raise();
    activateWindow();
}

void CWardexDlg::OnMinimizeToTray()
{
    if (TrayIconVisible()) {
        m_bKeepHidden = 1;
        QWidget::setVisible(false);
    } else {
        // No notification area to come back from: minimise instead.
        showMinimized();
    }
}
