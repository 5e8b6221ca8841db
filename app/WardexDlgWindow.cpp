// The main window's rectangle across runs (size, maximised state, kept on a screen) and the
// question the close box asks while recordings are being made.
#include "app/WardexDlg.h"

#include "app/WindowRect.h"
#include "devices/CameraDS.h"
#include "settings/SettingsStore.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {
CWardexDlg::CloseAnswer AskCloseBox(QWidget* parent)
{
    QMessageBox box(QMessageBox::Question, QString::fromStdString(g_strTitle),
                    CWardexDlg::tr("正在录像。关闭窗口会停止所有录像。"), QMessageBox::NoButton, parent);
    // In this order: exit, tray, cancel; the tray (nothing lost) is the default.
    QPushButton* exitButton = box.addButton(CWardexDlg::tr("退出并停止录像"), QMessageBox::AcceptRole);
    QPushButton* trayButton = box.addButton(CWardexDlg::tr("最小化到托盘"), QMessageBox::ActionRole);
    QPushButton* cancelButton = box.addButton(CWardexDlg::tr("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(trayButton);
    box.setEscapeButton(cancelButton);
    auto* dontAsk = new QCheckBox(CWardexDlg::tr("不再询问"), &box);
    box.setCheckBox(dontAsk);
    box.exec();
    CWardexDlg::CloseAnswer answer;
    if (box.clickedButton() == exitButton)
        answer.choice = CWardexDlg::CloseChoice::ExitAndStop;
    else if (box.clickedButton() == trayButton)
        answer.choice = CWardexDlg::CloseChoice::ToTray;
    answer.dontAskAgain = dontAsk->isChecked();
    return answer;
}

QRect AvailableArea(const QWidget* w)
{
    QScreen* screen = w->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}
}  // namespace

CWardexDlg::CloseAnswer (*CWardexDlg::s_askClose)(QWidget*) = AskCloseBox;

bool CWardexDlg::OnCloseBox()
{
    // Nothing is recorded: closing loses nothing.
    if (m_bIdle.load() == 1)
        return true;
    CloseAnswer answer;
    switch (theSettings.GetInt("main", kCloseKey, 0)) {
    case 1: answer.choice = CloseChoice::ExitAndStop; break;
    case 2: answer.choice = CloseChoice::ToTray; break;
    default:
        answer = s_askClose(this);
        // The question may have been open while an exit began elsewhere (a signal, logout).
        if (m_exitBegun)
            return false;
        if (answer.dontAskAgain && answer.choice != CloseChoice::Cancel)
            theSettings.SetInt("main", kCloseKey, answer.choice == CloseChoice::ExitAndStop ? 1 : 2);
        break;
    }
    if (answer.choice == CloseChoice::ToTray)
        OnMinimizeToTray();
    return answer.choice == CloseChoice::ExitAndStop;
}

int CWardexDlg::StatusBarNeed() const
{
    if (!m_wndStatusBar)
        return 0;
    int need = 0;
    for (int pane = 0; pane < m_wndStatusBar->PaneCount(); ++pane)
        if (pane != 1)
            need += m_wndStatusBar->Pane(pane)->parentWidget() == m_wndStatusBar
                        ? m_wndStatusBar->Pane(pane)->width()
                        : m_wndStatusBar->Pane(pane)->parentWidget()->width();
    const std::string folder = theSettings.savepath.empty() ? std::string("~/Videos/监控录像/") : theSettings.savepath;
    const QString folderText = tr("视频保存文件夹：") + QString::fromStdString(folder);
    // The run names its folder again, in words longer than the start's in some languages.
    const QString savedText = QString::asprintf(
        QCoreApplication::translate("Status", "录像文件保存在：%s").toUtf8().constData(), folder.c_str());
    // The line each run starts with (the engine's, in the language of the interface).
    const QString runText = QString::asprintf(
        QCoreApplication::translate("Status", "视频设备：%d个 排列布局：%d行%d列").toUtf8().constData(), 16, 4, 4);
    const QFontMetrics fm = m_wndStatusBar->fontMetrics();
    // The size grip, the spacing between the panes and their frames.
    return need + std::max({fm.horizontalAdvance(folderText), fm.horizontalAdvance(savedText),
                            fm.horizontalAdvance(runText)}) + 80;
}

void CWardexDlg::StoreWindowRect()
{
    const bool maximized = isMaximized();
    // The size to come back to from a maximised window is its normal one.
    const QRect r = maximized && normalGeometry().isValid() ? normalGeometry() : geometry();
    theSettings.SetInt("window", "left", r.x());
    theSettings.SetInt("window", "top", r.y());
    theSettings.SetInt("window", "right", r.x() + r.width());
    theSettings.SetInt("window", "bottom", r.y() + r.height());
    theSettings.SetInt("window", "maximized", maximized ? 1 : 0);
}

void CWardexDlg::RestoreWindowRect(int chromeHeight)
{
    const QRect available = AvailableArea(this);
    QSize size = FirstStartWindowSize(CCameraDS().CountDevices(), theSettings.row, theSettings.col, chromeHeight,
                                      available.size());
    // Wide enough for the status bar's texts, within the screen.
    const int statusNeed = std::min(StatusBarNeed(), available.isValid() ? available.width() * 9 / 10 : StatusBarNeed());
    size.setWidth(std::max(size.width(), statusNeed));
    const int left = theSettings.GetInt("window", "left", 0), top = theSettings.GetInt("window", "top", 0);
    const int right = theSettings.GetInt("window", "right", 0), bottom = theSettings.GetInt("window", "bottom", 0);
    if (std::optional<QSize> stored = StoredWindowSize(left, top, right, bottom))
        size = *stored;
    // Centred, and never larger than the screen: the status bar stays in sight. The window
    // manager's title bar, not known before the window is shown, is left room above (and as
    // much below, so that the window stays centred).
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const QRect area = available.isValid() ? available.adjusted(0, titleBar, 0, -titleBar) : available;
    const QRect placed = PlaceOnScreen(size, area, minimumSizeHint());
    resize(placed.size());
    move(placed.topLeft());
    m_startMaximized = theSettings.GetInt("window", "maximized", 0) != 0;
}
