// F1 and the Help menu open the help page beside the program: in the main window and in the
// dialogs it opens (where the key goes to the dialog, not to the main window).
#include "AppTestSupport.h"
#include "app/CommandIds.h"
#include "app/MainWindowLinks.h"
#include "app/WardexDlg.h"
#include "online/BrowserLauncher.h"
#include "online/HelpCommands.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>

namespace {

class HelpKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        BrowserLaunchHooks hooks;
        hooks.shellOpen = [this](const QUrl& url) {
            m_opened.push_back(url.toString().toStdString());
            return true;
        };
        hooks.run = [this](const std::vector<std::string>& argv) {
            m_started.push_back(argv);
            return true;
        };
        m_previous = SetBrowserLaunchHooks(hooks);
    }
    void TearDown() override { SetBrowserLaunchHooks(m_previous); }

    static std::string HelpPage()
    {
        return QUrl::fromLocalFile(QString::fromStdString(HelpFilePath())).toString().toStdString();
    }

    std::vector<std::string> m_opened;
    std::vector<std::vector<std::string>> m_started;
    BrowserLaunchHooks m_previous;
};

// Runs open (which shows a modal dialog and returns when it closes); while the dialog is up,
// presses F1 in it and notes how many pages were open at that moment, then closes it.
size_t PressF1InModal(const std::function<void()>& open, const std::vector<std::string>& opened,
                      QString& dialogName)
{
    size_t seen = 0;
    bool pressed = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || pressed)
            return;
        pressed = true;
        dialogName = modal->metaObject()->className();
        QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
        QTest::keyClick(target, Qt::Key_F1);
        seen = opened.size();
        if (auto* d = qobject_cast<QDialog*>(modal))
            d->reject();
    });
    poll.start();
    open();
    poll.stop();
    return pressed ? seen : size_t(-1);
}

}  // namespace

TEST_F(HelpKey, F1InTheMainWindowAndTheHelpMenu)
{
    apptest::CleanProfile();
    InitOnlineLinks();  // the web help address, as at start-up
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    dlg.activateWindow();
    // Active or not (the offscreen platform may not say), the key must reach the help.
    (void)QTest::qWaitForWindowActive(&dlg, 5000);
    QTest::keyClick(&dlg, Qt::Key_F1);
    EXPECT_EQ(m_opened, std::vector<std::string>{HelpPage()});

    // The Help menu carries the same page, with F1 beside it.
    QAction* item = dlg.MenuAction(ID_HELP);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "本地帮助");
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::Key_F1));
    item->trigger();
    EXPECT_EQ(m_opened, (std::vector<std::string>{HelpPage(), HelpPage()}));
    // The other Help items still open their web addresses, not the page.
    dlg.MenuAction(ID_VIEW_HELP)->trigger();
    EXPECT_EQ(m_opened.back(), "http://127.0.0.1:9/help/wardex.html");
    EXPECT_TRUE(m_started.empty());
    dlg.OnCancel();
}

TEST_F(HelpKey, F1InTheDialogsOfTheMainWindow)
{
    apptest::CleanProfile();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    testenv::Pump(200);  // the start request of start-up: no camera, nothing to start
    struct Case { const char* what; std::function<void()> open; };
    const Case cases[] = {
        {"options dialog", [&] { dlg.OnCommand(ID_OPTIONS); }},
        {"camera selection dialog", [&] {
             theSettings.ssdevdlg = 1;
             dlg.WindowProc(WM_START_MONITORING, 0, 0);
         }},
        {"message box", [&] {
             QMessageBox box(QMessageBox::Information, "Wardex", "x", QMessageBox::Ok, &dlg);
             box.exec();
         }},
    };
    for (const Case& c : cases) {
        m_opened.clear();
        QString name;
        size_t seen = PressF1InModal(c.open, m_opened, name);
        EXPECT_EQ(seen, 1u) << c.what << " (" << name.toStdString() << ")";
        EXPECT_EQ(m_opened, std::vector<std::string>{HelpPage()}) << c.what;
    }
    EXPECT_EQ(dlg.m_bIdle, 1);  // the camera choice was cancelled
    EXPECT_TRUE(m_started.empty());
    dlg.OnCancel();
}
