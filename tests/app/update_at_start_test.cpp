// The update check at start: on unless the options turn it off; offline the first pane says a
// short text whole and the full explanation in its tool tip.
#include "AppTestSupport.h"
#include "LanguageScope.h"
#include "online/UpdateCheck.h"
#include "options/OptionsDlg.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QSettings>
#include <gtest/gtest.h>

namespace {
QString Translated(const QString& chinese) { return QCoreApplication::translate("UpdateCheck", chinese.toUtf8().constData()); }
}  // namespace

TEST(UpdateAtStart, OfflineThePaneSaysItShortAndWholeWithTheFullTextInItsTip)
{
    for (const char* lang : {"en_US.UTF-8", "zh_CN.UTF-8"}) {
        Language language(lang);
        // No camera: nothing records, so the run's state does not take the pane over. The update
        // addresses answer nothing.
        apptest::CleanProfile(0);
        apptest::UseTempSaveFolder();
        EXPECT_TRUE(COptionsDlg::CheckUpdateAtStart()) << "on by default";
        CWardexDlg dlg({"wardex"});
        dlg.OnInitDialog();
        dlg.show();
        QLabel* pane = dlg.StatusBar()->Pane(0);
        const QString shortText = Translated(QStringLiteral("无法获取最新版本信息"));
        const QString fullText = Translated(g_strCheckFailedText);
        ASSERT_NE(shortText, fullText);
        EXPECT_TRUE(testenv::WaitFor([&] { return pane->text() == shortText && pane->toolTip() == fullText; }))
            << lang << ": " << pane->text().toStdString() << " / " << pane->toolTip().toStdString();
        EXPECT_GE(pane->contentsRect().width(), QFontMetrics(pane->font()).horizontalAdvance(shortText)) << lang;
        EXPECT_EQ(ShortUpdateStatus(fullText), shortText);
        EXPECT_EQ(ShortUpdateStatus(Translated(kUpToDateText)), Translated(kUpToDateText));
        dlg.OnCancel();
    }
}

TEST(UpdateAtStart, TurnedOffNoCheckRuns)
{
    apptest::CleanProfile(1);
    apptest::UseTempSaveFolder();
    {
        QSettings profile(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
        profile.setValue("auto/checkupdate", "0");
    }
    EXPECT_FALSE(COptionsDlg::CheckUpdateAtStart());
    FinishUpdateChecks();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    EXPECT_EQ(UpdateCheckThreadCount(), 0);
    testenv::Pump(1500);  // a check on the closed port would have failed by now
    EXPECT_EQ(UpdateCheckThreadCount(), 0);
    const QString pane = dlg.StatusBar()->GetText(0);
    EXPECT_FALSE(pane.contains(Translated(kCheckingText))) << pane.toStdString();
    EXPECT_FALSE(pane.contains(Translated(QStringLiteral("无法获取最新版本信息")))) << pane.toStdString();
    dlg.OnCancel();
}
