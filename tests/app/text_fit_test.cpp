// Texts of fixed places fit in both languages: the status bar's panes and the camera selection's
// columns are sized from their texts as the interface's font measures them.
#include "AppTestSupport.h"
#include "LanguageScope.h"
#include "devices/SelectDevDlg.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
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
            const struct { int pane; QString text; } panes[] = {
                {0, bar->GetText(0)},
                {1, bar->GetText(1)},
                {CWardexDlg::kStatePane, bar->GetText(CWardexDlg::kStatePane)},
                {CWardexDlg::kFreeSpacePane, bar->GetText(CWardexDlg::kFreeSpacePane)},
            };
            for (const auto& p : panes) {
                ASSERT_FALSE(p.text.isEmpty()) << c.lang << " pane " << p.pane;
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
