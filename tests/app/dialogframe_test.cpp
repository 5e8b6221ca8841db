// The program's dialogs and message boxes offer no maximise (or minimise) button.
#include "AppTestSupport.h"
#include "app/PlayerDlg.h"
#include "devices/SelectDevDlg.h"
#include "options/OptionsDlg.h"
#include "options/OptionsMessageBox.h"
#include "options/PathDialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {
// Checks one top-level widget's frame: its window type is exactly a dialog, with close button and
// title but neither maximise nor minimise hint; each failure is tagged with what.
void ExpectDialogFrame(QWidget* w, const char* what)
{
    const Qt::WindowFlags f = w->windowFlags();
    // Masking keeps only the window-type bits, so the hint flags tested below cannot affect this
    // comparison.
    EXPECT_EQ(f & Qt::WindowType_Mask, Qt::Dialog) << what;
    EXPECT_FALSE(f.testFlag(Qt::WindowMaximizeButtonHint)) << what;
    EXPECT_FALSE(f.testFlag(Qt::WindowMinimizeButtonHint)) << what;
    EXPECT_TRUE(f.testFlag(Qt::WindowCloseButtonHint)) << what;
    EXPECT_TRUE(f.testFlag(Qt::WindowTitleHint)) << what;
}
}

TEST(DialogFrame, DialogsHaveNoMaximiseButton)
{
    apptest::CleanProfile(1);
    // The cases own their dialogs, which are destroyed when the array leaves scope.
    struct Case { const char* what; std::unique_ptr<QDialog> dlg; };
    Case cases[] = {
        {"options", std::make_unique<COptionsDlg>(nullptr, [] { return 1; })},
        {"folder browser", std::make_unique<CPathDialog>(testenv::MakeTempDir("frame"))},
        {"player", std::make_unique<CPlayerDlg>(testenv::MakeTempDir("framerec") + "/", [] { return std::vector<std::string>{}; })},
        {"camera selection", std::make_unique<CSelectDevDlg>()},
    };
    for (Case& c : cases) {
        c.dlg->show();
        // Lets the just-shown dialogs process their pending events before their flags are read.
        QApplication::processEvents();
        ExpectDialogFrame(c.dlg.get(), c.what);
        c.dlg->reject();
    }
}

TEST(DialogFrame, MessageBoxesHaveNoMaximiseButton)
{
    bool seen = false;
    // A zero timer fires only once an event loop runs, here the modal loop that Show below starts,
    // so the box is then the active modal widget.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        seen = true;
        ExpectDialogFrame(box, "message box");
        static_cast<QDialog*>(box)->reject();
    });
    COptionsMessageBox::Show(nullptr, QMessageBox::Question, "?", QMessageBox::Yes | QMessageBox::No);
    // The ASSERT inside the lambda only leaves the lambda, so seen is what fails the test when no
    // box appeared.
    EXPECT_TRUE(seen);
}
