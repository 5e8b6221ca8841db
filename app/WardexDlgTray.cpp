// The main window's notification-area icon, its context menu and the way back from it.
#include "app/WardexDlg.h"

#include "app/CommandIds.h"
#include "settings/SettingsStore.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {
bool SystemTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }
}

bool (*CWardexDlg::s_trayAvailable)() = SystemTrayAvailable;

bool CWardexDlg::TrayIconVisible() const { return m_tray && m_tray->isVisible(); }

void CWardexDlg::CreateTrayMenu()
{
    if (m_trayMenu)
        return;
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName("TrayMenu");
    struct Item { int id; const char* text; };
    // Id 0: show the window; -1: a separator.
    const Item items[] = {{0, QT_TR_NOOP("显示主窗口")}, {-1, nullptr},
                          {ID_START, QT_TR_NOOP("开始录像")}, {ID_STOP, QT_TR_NOOP("停止录像")},
                          {ID_TAKE_PHOTO, QT_TR_NOOP("拍取照片")}, {-1, nullptr},
                          {ID_EXIT, QT_TR_NOOP("退出")}};
    for (const Item& it : items) {
        if (it.id < 0) {
            m_trayMenu->addSeparator();
            continue;
        }
        QAction* a = m_trayMenu->addAction(tr(it.text));
        a->setObjectName(it.id == 0 ? QString("show") : QString::number(it.id));
        a->setData(it.id);
        // Queued: the command (exit above all) runs after the icon's own code has returned, so
        // the icon may go away in it.
        if (it.id == 0)
            connect(a, &QAction::triggered, this, [this] { RestoreFromTray(); }, Qt::QueuedConnection);
        else
            connect(a, &QAction::triggered, this, [this, id = it.id] { OnCommand(id); }, Qt::QueuedConnection);
    }
    // The same update pass as the main window's menus; the start item also follows the engine
    // (EnableStartButton), for trays that show the menu without announcing it.
    connect(m_trayMenu, &QMenu::aboutToShow, this, [this] { OnInitMenuPopup(m_trayMenu); });
    OnInitMenuPopup(m_trayMenu);
}

void CWardexDlg::AddNotifyIcon()
{
    if (!s_trayAvailable() || m_tray)
        return;
    m_tray = new QSystemTrayIcon(m_hIcon, this);
    m_tray->setToolTip(QString::fromStdString(g_strTitle).left(127));
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // StatusNotifierItem hosts (KDE Plasma, GNOME's AppIndicator) report a click on the icon
        // as Trigger and never as DoubleClick; the context menu is shown by the tray itself.
        unsigned mouse = r == QSystemTrayIcon::DoubleClick ? WM_LBUTTONDBLCLK
                       : r == QSystemTrayIcon::Trigger     ? WM_LBUTTONUP
                       : r == QSystemTrayIcon::Context     ? WM_RBUTTONUP
                       : r == QSystemTrayIcon::MiddleClick ? WM_MBUTTONUP
                                                           : 0;
        if (mouse != 0)
            PostMessage(WM_NOTIFY_ICON, NOTIFY_ICON_ID, mouse);
    });
    ApplyTrayState();
    m_tray->show();
}

void CWardexDlg::RemoveNotifyIcon()
{
    if (m_tray) {
        m_tray->hide();
        // Later: this may run from the icon's own activation or menu.
        m_tray->deleteLater();
        m_tray = nullptr;
    }
}

void CWardexDlg::OnNotifyIcon(WPARAM, LPARAM lParam)
{
    // A click (single or double) with the left button brings the window back.
    const unsigned mouse = static_cast<unsigned>(lParam);
    if (mouse == WM_LBUTTONDBLCLK || mouse == WM_LBUTTONUP)
        RestoreFromTray();
}

void CWardexDlg::RestoreFromTray()
{
    if (m_endCode != 0)  // closed: nothing to come back to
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
