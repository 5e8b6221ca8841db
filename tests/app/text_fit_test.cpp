// Texts of fixed places fit in both languages: the status bar's panes and the camera selection's
// columns are sized from their texts as the interface's font measures them; the options dialog
// fits a small screen; a cell's texts stay inside the cell.
#include "AppTestSupport.h"
#include "LanguageScope.h"
#include "devices/CellTextLayout.h"
#include "devices/PreviewCell.h"
#include "devices/SelectDevDlg.h"
#include "options/OptionsDlg.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QScreen>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {
// Width a label needs for its whole text.
int Need(const QLabel* label, const QString& text) { return QFontMetrics(label->font()).horizontalAdvance(text); }
}  // namespace

TEST(TextFit, StatusPanesAndSelectionColumnsFitTheirTexts)
{
    struct Case { const char* lang; UiLanguage chosen; };
    for (const Case& c : {Case{"en_US.UTF-8", UiLanguage::English}, Case{"zh_CN.UTF-8", UiLanguage::Chinese}}) {
        Language language(c.lang);
        ASSERT_EQ(language.Chosen(), c.chosen);
        apptest::CleanProfile(1);  // a one-camera window, the narrowest
        apptest::UseTempSaveFolder();
        {
            CWardexDlg dlg({"wardex"});
            dlg.OnInitDialog();
            dlg.show();
            testenv::Pump(100);
            CStatusBarCtrl* bar = dlg.StatusBar();
            // The texts each pane is made for: the update check's, the record folder's, the
            // recording state's and the free space's.
            const QString folderText = QCoreApplication::translate("CWardexDlg", "视频保存文件夹：") +
                                       QString::fromStdString(dlg.m_strSaveFolder);
            // The run's own line about its folder (the profile's folder, as the run names it).
            const QString savedText = QString::asprintf(
                QCoreApplication::translate("Status", "录像文件保存在：%s").toUtf8().constData(),
                theSettings.savepath.c_str());
            const struct { int pane; QString text; } panes[] = {
                {0, QCoreApplication::translate("CWardexDlg", "正在检查是否有最新版本……")},
                {1, folderText},
                {1, savedText},
                {CWardexDlg::kStatePane, bar->GetText(CWardexDlg::kStatePane)},
                {CWardexDlg::kFreeSpacePane, bar->GetText(CWardexDlg::kFreeSpacePane)},
            };
            // Pane 1 takes what the window leaves: the window is as wide as it needs, unless the
            // screen is too small for that (nine tenths of it at most).
            const bool screenFull = dlg.width() >= dlg.screen()->availableGeometry().width() * 9 / 10 - 1;
            for (const auto& p : panes) {
                ASSERT_FALSE(p.text.isEmpty()) << c.lang << " pane " << p.pane;
                if (p.pane == 1 && screenFull)
                    continue;
                EXPECT_GE(bar->Pane(p.pane)->contentsRect().width(), Need(bar->Pane(p.pane), p.text))
                    << c.lang << " pane " << p.pane << ": " << p.text.toStdString();
            }
            dlg.OnCancel();
        }
        CSelectDevDlg select;
        select.SetArguments({"wardex"});
        bool checked = false;
        QTimer::singleShot(0, &select, [&] {
            QTreeWidget* list = select.DeviceListCtrl();
            const QFontMetrics header(list->header()->font());
            const QFontMetrics cell(list->font());
            for (int col : {0, 1}) {
                const QString text = list->headerItem()->text(col);
                EXPECT_GE(list->columnWidth(col), header.horizontalAdvance(text) + 12) << c.lang << " " << text.toStdString();
            }
            ASSERT_GT(list->topLevelItemCount(), 0);
            const QString action = list->topLevelItem(0)->text(1);
            EXPECT_GE(list->columnWidth(1), cell.horizontalAdvance(action) + 8) << c.lang << " " << action.toStdString();
            // The two columns after the name have names of their own.
            EXPECT_NE(list->headerItem()->text(1), list->headerItem()->text(2)) << c.lang;
            checked = true;
            select.reject();
        });
        select.exec();
        EXPECT_TRUE(checked);
    }
}

// The options dialog opens on a 1024x768 screen whole: its wish in both languages is smaller than
// the screen less a panel and a title bar, it can be resized, and on every page the buttons and
// every control lie inside it.
TEST(TextFit, OptionsDialogFitsA1024x768Screen)
{
    const QSize room(1024 - 16, 768 - 80);  // a panel and the window's frame and title bar
    for (const char* lang : {"en_US.UTF-8", "zh_CN.UTF-8"}) {
        Language language(lang);
        apptest::CleanProfile(4);
        COptionsDlg dlg(nullptr, [] { return 4; });
        const QSize wish = dlg.sizeHint();
        EXPECT_LE(wish.width(), room.width()) << lang;
        EXPECT_LE(wish.height(), room.height()) << lang;
        EXPECT_LE(dlg.minimumSizeHint().height(), room.height()) << lang;
        EXPECT_NE(dlg.layout()->sizeConstraint(), QLayout::SetFixedSize) << lang;
        dlg.resize(wish);
        dlg.show();
        testenv::Pump(50);
        EXPECT_LT(dlg.minimumSize().height(), dlg.maximumSize().height()) << lang << ": resizable";
        QTabWidget* pages = dlg.Pages();
        ASSERT_NE(pages, nullptr);
        EXPECT_GE(pages->count(), 5) << lang;
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            testenv::Pump(20);
            for (int id : {COptionsDlg::kIdOk, COptionsDlg::kIdCancel}) {
                auto* button = dlg.findChild<QPushButton*>(QString::number(id));
                ASSERT_NE(button, nullptr);
                EXPECT_TRUE(button->isVisible()) << lang << " page " << i;
                EXPECT_TRUE(dlg.rect().contains(QRect(button->mapTo(&dlg, QPoint(0, 0)), button->size())))
                    << lang << " page " << i;
            }
            for (QWidget* w : pages->widget(i)->findChildren<QWidget*>()) {
                if (!w->isVisible() || w->objectName().startsWith("qt_"))
                    continue;
                const QRect r(w->mapTo(&dlg, QPoint(0, 0)), w->size());
                EXPECT_TRUE(dlg.rect().contains(r)) << lang << " page " << i << " " << w->objectName().toStdString();
            }
        }
        dlg.reject();
    }
}

// A cell without a picture says its texts inside itself at every size: each line as wide as the
// cell allows, no text over another or over the caption, and what had to be cut whole in the tool
// tip. Measured in both languages with the texts a failing network camera shows.
TEST(TextFit, CellTextsStayInsideTheirCell)
{
    const QSize sizes[] = {{80, 60}, {120, 90}, {160, 120}, {213, 160}, {320, 240}, {640, 480}};
    for (const char* lang : {"en_US.UTF-8", "zh_CN.UTF-8"}) {
        Language language(lang);
        const QString reasons[] = {
            QCoreApplication::translate("NetStream", "无法连接：摄像头没有应答"),
            QCoreApplication::translate("NetStream", "用户名或密码错误"),
        };
        const QString notice = QCoreApplication::translate("MonitorEngine", "录像文件无法创建：只显示画面，不录像");
        for (const QSize& size : sizes) {
            for (const QString& reason : reasons) {
                CPreviewCell cell;
                cell.SetCamera(6, QStringLiteral("Front door 前门"));
                cell.SetWindowText(QStringLiteral("Front door 前门"));
                cell.SetNotice(CPreviewCell::NoticeRecording, notice);
                cell.SetSignalLost(true);
                const QString lostTime = QStringLiteral("2026-12-18 02:30:00\n") + reason;
                cell.SetSignalLostTime(lostTime);
                cell.resize(size);
                cell.grab();  // paints it
                const std::string at = std::string(lang) + " " + std::to_string(size.width()) + "x" +
                                       std::to_string(size.height()) + " " + reason.toStdString();
                const int captionTop = cell.CaptionRect().isEmpty() ? size.height() : cell.CaptionRect().top();
                const QString lost = CPreviewCell::SignalLostText() + '\n' + lostTime;
                const CellTexts t = LayoutCellTexts(size, cell.font(), cell.GetWindowText(), notice, lost, captionTop);
                const struct { const FittedText* text; const QFont* font; const char* what; } parts[] = {
                    {&t.window, &t.windowFont, "window"}, {&t.notice, &t.noticeFont, "notice"}, {&t.lost, &t.lostFont, "lost"}};
                std::vector<QRect> used;
                for (const auto& p : parts) {
                    if (p.text->lines.isEmpty())
                        continue;
                    const QFontMetrics fm(*p.font);
                    EXPECT_TRUE(cell.rect().contains(p.text->rect)) << at << " " << p.what;
                    EXPECT_LE(p.text->rect.bottom(), captionTop) << at << " " << p.what;
                    EXPECT_LE(fm.height() * p.text->lines.size(), p.text->rect.height()) << at << " " << p.what;
                    for (const QString& line : p.text->lines)
                        EXPECT_LE(fm.horizontalAdvance(line), p.text->rect.width()) << at << " " << line.toStdString();
                    for (const QRect& other : used)
                        EXPECT_FALSE(other.intersects(p.text->rect)) << at << " " << p.what;
                    used.push_back(p.text->rect);
                }
                // The no-signal text always shows, cut or whole.
                ASSERT_FALSE(t.lost.lines.isEmpty()) << at;
                EXPECT_TRUE(t.lost.lines[0].startsWith(CPreviewCell::SignalLostText().left(1))) << at;
                if (t.Cut()) {
                    for (const QString& whole : {cell.GetWindowText(), notice, lost})
                        EXPECT_TRUE(cell.ToolTipText().contains(whole)) << at;
                } else {
                    EXPECT_TRUE(cell.ToolTipText().isEmpty()) << at;
                }
            }
        }
        // The largest cell has room for everything.
        CPreviewCell big;
        big.SetWindowText(QStringLiteral("Front door"));
        big.SetSignalLost(true);
        big.resize(640, 480);
        big.grab();
        EXPECT_TRUE(big.ToolTipText().isEmpty()) << lang;
    }
}
