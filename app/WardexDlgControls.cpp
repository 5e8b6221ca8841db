// The main window's menu, toolbar, preview area and status bar, built once by OnInitDialog.
#include "app/WardexDlg.h"

#include "app/CommandIds.h"
#include "app/Icons.h"
#include "app/PlayerView.h"
#include "app/WindowRect.h"
#include "settings/SettingsStore.h"
#include "devices/CameraDS.h"

#include <QAction>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
// The dialog template's 472 x 317 dialog units in a 9-point font.
constexpr int kTemplateWidth = 708;
constexpr int kTemplateHeight = 476;
constexpr int kToolBarHeight = 60;
// Room a status pane needs beside its text (the label's and the bar's own spacing).
constexpr int kPaneMargin = 12;
}

// Builds three popups from item lists, where id 0 stands for a separator. Each action carries its
// id both as object name and as data, and m_menuActions maps the id to it, which is where
// MenuAction finds it; a repeated id would replace the earlier entry.
void CWardexDlg::CreateMenu()
{
    m_menuBar = new QMenuBar(this);
    struct Item { int id; const char* text; };
    auto addPopup = [this](const char* title, std::initializer_list<Item> items) {
        QMenu* menu = m_menuBar->addMenu(tr(title));
        for (const Item& it : items) {
            // Separators carry a null text, so they must skip the tr call below.
            if (it.id == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* a = menu->addAction(tr(it.text));
            a->setObjectName(QString::number(it.id));
            a->setData(it.id);
            // Every menu item, like every toolbar button, ends in OnCommand with its id, so both
            // kinds of control share one command switch.
            connect(a, &QAction::triggered, this, [this, id = it.id] { OnCommand(id); });
            m_menuActions[it.id] = a;
        }
        // The update handlers set each item's state just before its popup opens, not when the
        // run's state changes.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { OnInitMenuPopup(menu); });
    };
    // QT_TR_NOOP only marks these texts for translation; the lambda's tr translates them when the
    // item is made.
    addPopup(QT_TR_NOOP("操作(&O)"),
             {{ID_START, QT_TR_NOOP("开始监控录像")}, {ID_STOP, QT_TR_NOOP("停止监控录像")},
              {ID_TAKE_PHOTO, QT_TR_NOOP("拍取照片")}, {0, nullptr}, {ID_OPEN_FOLDER, QT_TR_NOOP("打开录像文件夹")},
              {ID_PLAYBACK, QT_TR_NOOP("录像回放")}, {ID_TOPMOST, QT_TR_NOOP("窗口置顶")}, {0, nullptr},
              {ID_MINIMIZE_TO_TRAY, QT_TR_NOOP("最小化到托盘")}, {ID_EXIT, QT_TR_NOOP("退出")}});
    addPopup(QT_TR_NOOP("设置(&S)"), {{ID_OPTIONS, QT_TR_NOOP("选项               ")}});
    addPopup(QT_TR_NOOP("帮助(&H)"), {{ID_HELP, QT_TR_NOOP("本地帮助")}, {0, nullptr}, {ID_VIEW_HELP, QT_TR_NOOP("查看帮助文件")},
                                   {ID_VISIT_BLOG, QT_TR_NOOP("访问官方博客")}, {ID_FEEDBACK, QT_TR_NOOP("反馈留言")}});
    // The help page beside the program, also on F1 (in the dialogs too: see eventFilter).
    m_menuActions[ID_HELP]->setShortcut(QKeySequence(Qt::Key_F1));
}

// The toolbar is a child of m_client, so m_client must exist first; CreateControls keeps that
// order. It always returns true.
bool CWardexDlg::CreateToolBar()
{
    m_wndToolBar = new QToolBar(m_client);
    m_wndToolBar->setObjectName(QString::number(IDC_TOOLBAR));
    m_wndToolBar->setIconSize(QSize(32, 32));
    m_wndToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_wndToolBar->setMovable(false);
    struct Button { int id; const char* text; IconId icon; };
    const Button buttons[] = {
        {ID_START, QT_TR_NOOP("开始录像"), IconId::Start},
        {ID_STOP, QT_TR_NOOP("停止录像"), IconId::Stop},
        {ID_TAKE_PHOTO, QT_TR_NOOP("拍取照片"), IconId::Photo},
        {ID_OPTIONS, QT_TR_NOOP("选项设置"), IconId::Options},
        {ID_CHECK_UPDATE, QT_TR_NOOP("更新软件"), IconId::Update},
        {ID_VIEW_HELP, QT_TR_NOOP("查看帮助"), IconId::Help},
    };
    for (const Button& b : buttons) {
        QAction* a = m_wndToolBar->addAction(MakeIcon(b.icon), tr(b.text));
        a->setObjectName(QString::number(b.id));
        a->setData(b.id);
        a->setToolTip(tr(b.text));
        connect(a, &QAction::triggered, this, [this, id = b.id] { OnCommand(id); });
        m_toolActions[b.id] = a;
    }
    // The player's button follows the photo button.
    QAction* player = new QAction(PlaybackIcon(), tr("录像回放"), m_wndToolBar);
    player->setObjectName(QString::number(ID_PLAYBACK));
    player->setData(ID_PLAYBACK);
    connect(player, &QAction::triggered, this, [this] { OnCommand(ID_PLAYBACK); });
    // insertAction places the player before the options button, which puts it right after the
    // photo button.
    m_wndToolBar->insertAction(m_toolActions[ID_OPTIONS], player);
    // Nothing records yet: there is nothing to stop.
    m_toolActions[ID_STOP]->setEnabled(false);
    m_toolActions[ID_PLAYBACK] = player;
    // Spans the client's full width at the fixed height; at this point the width is still
    // kTemplateWidth, 708.
    m_wndToolBar->setGeometry(0, 0, m_client->width(), kToolBarHeight);
    return true;
}

// Order matters here: the menu, then the client at template size, then the preview, toolbar and
// status bar. The anchor layout records their geometry relative to that client, and the stored
// window rect is restored only after that.
void CWardexDlg::CreateControls()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    CreateMenu();
    outer->setMenuBar(m_menuBar);
    m_client = new QWidget(this);
    m_client->setObjectName("client");
    m_client->resize(kTemplateWidth, kTemplateHeight);
    outer->addWidget(m_client, 1);

    m_wndPreview = new QWidget(m_client);
    m_wndPreview->setObjectName(QString::number(IDC_PREVIEW));
    m_wndPreview->setAutoFillBackground(true);
    QPalette pal = m_wndPreview->palette();
    pal.setColor(QPalette::Window, QColor(32, 32, 36));
    m_wndPreview->setPalette(pal);
    // A placeholder: the preview's real geometry is set at 411, once the toolbar and status bar
    // exist.
    m_wndPreview->setGeometry(11, 11, 479, 312);
    // A right click on a camera's cell opens its menu.
    m_wndPreview->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_wndPreview, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { OnPreviewContextMenu(pos); });

    CreateToolBar();
    m_wndStatusBar = new CStatusBarCtrl(m_client);
    // Each fixed pane is as wide as its longest text in the language of the interface.
    const QFontMetrics fm = m_wndStatusBar->fontMetrics();
    auto widest = [&fm](const QStringList& texts) {
        int w = 0;
        for (const QString& t : texts)
            w = std::max(w, fm.horizontalAdvance(t));
        return w;
    };
    // Pane 0 must hold the update-check message whole: its text width plus kPaneMargin, but never
    // less than 150.
    m_statusPane0Width = std::max(150, widest({tr("正在检查是否有最新版本……")}) + kPaneMargin);
    m_wndStatusBar->SetParts({m_statusPane0Width, -1});
    // The right panes: the text, the mark before it (10 + 4) and the box's margins (4 + 4).
    m_wndStatusBar->AddRightPane(
        std::max(110, widest({tr("录像中：%1 路").arg(16), tr("未录像")}) + 22 + kPaneMargin));  // kStatePane
    // This pane adds only the box's margins (8), since it has no mark; "9999.9" sizes it for the
    // longest figure expected.
    m_wndStatusBar->AddRightPane(
        std::max(110, widest({tr("剩余空间未知"), tr("剩余 %1 GB").arg("9999.9")}) + 8 + kPaneMargin));  // kFreeSpacePane
    int sbHeight = std::max(22, m_wndStatusBar->sizeHint().height());
    // Sits on the client's bottom edge: with the 476-high client and a 22-high bar, y is 454.
    m_wndStatusBar->setGeometry(0, m_client->height() - sbHeight, m_client->width(), sbHeight);
    SetMainStatusBar(m_wndStatusBar);

    m_layout.SetParent(m_client);
    if (m_wndToolBar)
        m_layout.Add(m_wndToolBar, ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT);
    m_layout.Add(m_wndStatusBar, ANCHOR_LEFT | ANCHOR_RIGHT | ANCHOR_BOTTOM);
    // Without a toolbar, a zero-height rect lets the preview start at the top.
    QRect tb = m_wndToolBar ? m_wndToolBar->geometry() : QRect(0, 0, m_client->width(), 0);
    QRect sb = m_wndStatusBar->geometry();
    // The preview fills the gap between the toolbar and the status bar; the bottom-right corner is
    // inclusive, hence the -1 values. With the toolbar at (0,0,708,60) and the bar at y 454, it
    // covers (0,60) to (707,453).
    m_wndPreview->setGeometry(QRect(QPoint(0, tb.y() + tb.height()), QPoint(tb.x() + tb.width() - 1, sb.y() - 1)));
    // Anchored on all four sides, so only the preview grows or shrinks when the window is resized.
    m_layout.Add(m_wndPreview, ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT | ANCHOR_BOTTOM);
    m_client->installEventFilter(this);

    setWindowTitle(QString::fromStdString(g_strTitle));
    int menuHeight = m_menuBar->sizeHint().height();
    // The menu, toolbar and status bar heights together give the chrome height around the preview,
    // which RestoreWindowRect uses when it sizes the window.
    RestoreWindowRect(menuHeight + kToolBarHeight + sbHeight);
}
