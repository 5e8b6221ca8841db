// Texts of fixed places fit in both languages: the status bar's panes and the camera selection's
// columns are sized from their texts as the interface's font measures them.
#include "AppTestSupport.h"
#include "LanguageScope.h"
#include "devices/SelectDevDlg.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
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
