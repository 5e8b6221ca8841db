/*
 * Tests CPathDialog, a folder picker with a path edit box, a folder tree, OK, Cancel and New
 * Folder buttons. The static checks come first: folder-name rules, whole-path rules in check-only
 * and create modes, and ValidateTypedPath with its message boxes. The widget tests follow: OK
 * enablement, tree-to-edit syncing, DoModal results and folder creation. MessageBoxRecorder
 * captures every message box in order and supplies queued answers. Each test works under its own
 * testenv::MakeTempDir folder, so created folders never collide between tests.
 */
#include "options/PathDialog.h"

#include "MessageBoxRecorder.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Non-ASCII, inner spaces and dots, and a leading dash pass. Empty names, leading or trailing
// whitespace, a leading or trailing dot, "." and "..", the listed reserved characters and an
// embedded NUL all fail.
TEST(PathDialog, IsValidFolderNameRules)
{
    struct Case {
        std::string name;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"Videos", true},       {"录像", true},          {"a b", true},         {"a.b", true},
        {"x", true},            {"-dash", true},         {"", false},           {" lead", false},
        {"trail ", false},      {"\tlead", false},       {"trail\t", false},    {".hidden", false},
        {"trail.", false},      {".", false},            {"..", false},         {"a\"b", false},
        {"a*b", false},         {"a/b", false},          {"a:b", false},        {"a<b", false},
        {"a>b", false},         {"a?b", false},          {"a\\b", false},       {"a|b", false},
        {std::string("a\0b", 3), false},
    };
    // The brackets make leading and trailing whitespace visible in a failure message.
    for (const Case& c : cases)
        EXPECT_EQ(CPathDialog::IsValidFolderName(c.name), c.valid) << '[' << c.name << ']';
}

// Result 0 means well-formed and absolute, and 1 means rejected. A lone "/" passes even though a
// trailing separator after a component is rejected.
TEST(PathDialog, CheckOnlyRules)
{
    struct Case {
        std::string path;
        int result;
    };
    const std::vector<Case> cases = {
        {"/", 0},
        {"/Videos", 0},
        {"/no/such/folder/anywhere", 0},  // check-only mode does not look at the disk
        {"/a b/c", 0},
        {"", 1},
        {"Videos", 1},        // relative
        {"./Videos", 1},
        {"~/Videos", 1},
        {"/Videos/", 1},      // separator after a component
        {"//Videos", 1},      // empty component
        {"/a//b", 1},
        {"/a./b", 1},
        {"/ b/c", 1},
        {"/x|y", 1},
        {"/a/../b", 1},
        {"/a/b:c", 1},
        {"C:\\Videos", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPathDialog::CheckOrCreatePath(c.path, CPathDialog::ModeCheckOnly), c.result)
            << c.path;
}

// The create-mode codes are 0 for success, 1 for a name rejected before any disk change, and 2 for
// a disk refusal. The cases run in order on one base, so the second case finds /New/Sub already
// made by the first.
TEST(PathDialog, CreateModeCreatesLevelByLevel)
{
    const std::string base = testenv::MakeTempDir("create");
    struct Case {
        std::string rel;
        int result;
        std::vector<std::string> existAfter;
        std::vector<std::string> absentAfter;
    };
    // A regular file lets the test put a non-folder at an existing path level.
    std::ofstream(base + "/plainfile") << "x";
    // 300 characters is longer than the 255-byte name limit of common filesystems, so creating
    // that level fails after /Kept was made.
    const std::string longName(300, 'n');
    const std::vector<Case> cases = {
        {"/New/Sub", 0, {"/New", "/New/Sub"}, {}},
        {"/New/Sub", 0, {"/New/Sub"}, {}},  // existing levels are fine
        {"/Deep/a/b/c/d", 0, {"/Deep/a/b/c/d"}, {}},
        // A level that is a file stops the creation.
        {"/plainfile/Sub", 2, {}, {"/plainfile/Sub"}},
        {"/plainfile", 2, {}, {}},
        // A level the system refuses: the levels before it stay.
        {"/Kept/" + longName + "/Last", 2, {"/Kept"}, {"/Kept/" + longName}},
        // A bad name anywhere: nothing is created.
        {"/Bad1/x|y", 1, {}, {"/Bad1"}},
        {"/Bad2/Sub/", 1, {}, {"/Bad2"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CPathDialog::CheckOrCreatePath(base + c.rel, CPathDialog::ModeCreate), c.result)
            << c.rel;
        for (const auto& e : c.existAfter)
            EXPECT_TRUE(fs::is_directory(base + e)) << c.rel << " -> " << e;
        for (const auto& a : c.absentAfter) {
            // The error_code overload keeps a failed status query from throwing; the query can
            // fail when a level is a file.
            std::error_code ec;
            EXPECT_FALSE(fs::exists(base + a, ec)) << c.rel << " -> " << a;
        }
    }
    // The root needs nothing created, and a relative path is rejected with 1 just as in check-only
    // mode.
    EXPECT_EQ(CPathDialog::CheckOrCreatePath("/", CPathDialog::ModeCreate), 0);
    EXPECT_EQ(CPathDialog::CheckOrCreatePath("rel/x", CPathDialog::ModeCreate), 1);
}

TEST(PathDialog, CreateModeStopsAtReadOnlyFolder)
{
    // The superuser ignores permission bits, so the creation would succeed and the expectation
    // below would not hold.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop the superuser";
    const std::string base = testenv::MakeTempDir("readonly");
    fs::create_directories(base + "/ro");
    // Read and execute without write: the folder can be entered but nothing can be created in it.
    fs::permissions(base + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(CPathDialog::CheckOrCreatePath(base + "/ro/a/b", CPathDialog::ModeCreate), 2);
    EXPECT_FALSE(fs::exists(base + "/ro/a"));
    // Restoring write access lets the folder's entries be removed later.
    fs::permissions(base + "/ro", fs::perms::owner_all);
}

// The return codes are 0 for an existing folder, or a missing one created after Yes; -1 when
// creation is declined; 1 with an Ok warning for an invalid path; 2 when creation after Yes fails.
// The failure adds a second warning after the question.
TEST(PathDialog, ValidateTypedPathAsksAndReports)
{
    const std::string base = testenv::MakeTempDir("validate");
    std::ofstream(base + "/plainfile") << "x";
    // Every message inserts the path exactly as typed at %1.
    const QString invalidText = "The folder:\n\n%1\n\nis invalid. Please reenter.";
    const QString askText =
        "The folder:\n\n%1\n\ndoes not exist. Do you want the folder to be created?";
    const QString failText = "The folder:\n\n%1\n\ncan not be created. Please double check.";

    struct Box {
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QString text;
    };
    struct Case {
        std::string path;
        std::vector<QMessageBox::StandardButton> answers;
        int result;
        std::vector<Box> boxes;
        bool existsAfter;
    };
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    const std::string missing = base + "/New/Sub";
    const std::string declined = base + "/Declined/Sub";
    const std::vector<Case> cases = {
        {base, {}, 0, {}, true},
        {"/", {}, 0, {}, true},
        {declined, {QMessageBox::No}, -1,
         {{QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, askText.arg(q(declined))}},
         false},
        {missing, {QMessageBox::Yes}, 0,
         {{QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, askText.arg(q(missing))}},
         true},
        {base + "/plainfile/Sub", {QMessageBox::Yes}, 2,
         {{QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
           askText.arg(q(base + "/plainfile/Sub"))},
          {QMessageBox::Warning, QMessageBox::Ok, failText.arg(q(base + "/plainfile/Sub"))}},
         false},
        {"Videos", {}, 1, {{QMessageBox::Warning, QMessageBox::Ok, invalidText.arg("Videos")}},
         false},
        {base + "/Trail/", {}, 1,
         {{QMessageBox::Warning, QMessageBox::Ok, invalidText.arg(q(base + "/Trail/"))}}, false},
        {base + "/a.", {}, 1, {{QMessageBox::Warning, QMessageBox::Ok, invalidText.arg(q(base + "/a."))}},
         false},
    };
    for (const Case& c : cases) {
        MessageBoxRecorder rec;
        // Each question takes the next queued answer. Cases expected to ask nothing queue none.
        rec.answers.assign(c.answers.begin(), c.answers.end());
        EXPECT_EQ(CPathDialog::ValidateTypedPath(c.path), c.result) << c.path;
        // ASSERT stops the case before the loop could index past the recorded calls.
        ASSERT_EQ(rec.calls.size(), c.boxes.size()) << c.path;
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(rec.calls[i].icon, c.boxes[i].icon) << c.path;
            EXPECT_EQ(rec.calls[i].buttons, c.boxes[i].buttons) << c.path;
            EXPECT_EQ(rec.calls[i].text, c.boxes[i].text) << c.path;
            EXPECT_EQ(rec.calls[i].title, "Wardex");
        }
        EXPECT_EQ(fs::is_directory(c.path), c.existsAfter) << c.path;
    }
    // Declining creates nothing at all.
    EXPECT_FALSE(fs::exists(base + "/Declined"));
    // An existing file is no folder: creation is offered and fails.
    MessageBoxRecorder rec;
    // A path naming a file counts as missing, so the dialog offers creation and the attempt fails.
    // That makes two boxes: the question and the failure warning.
    EXPECT_EQ(CPathDialog::ValidateTypedPath(base + "/plainfile"), 2);
    EXPECT_EQ(rec.calls.size(), 2u);
}

TEST(PathDialog, OkFollowsTheEditBoxAndTheTree)
{
    const std::string base = testenv::MakeTempDir("tree");
    fs::create_directories(base + "/Child");
    CPathDialog dlg(base);
    EXPECT_EQ(dlg.windowTitle(), "Wardex");
    // ASSERT is used because the lines below dereference these accessors.
    ASSERT_EQ(dlg.findChild<QLineEdit*>("14148"), dlg.edit());
    ASSERT_EQ(dlg.findChild<QTreeView*>("14145"), dlg.tree());
    ASSERT_EQ(dlg.findChild<QPushButton*>("1"), dlg.okButton());
    EXPECT_EQ(dlg.edit()->text().toStdString(), base);
    EXPECT_TRUE(dlg.okButton()->isEnabled());

    dlg.edit()->clear();
    EXPECT_FALSE(dlg.okButton()->isEnabled());
    // Enablement only needs non-empty text. The relative "a" is rejected only when OK is clicked.
    dlg.edit()->setText("a");
    EXPECT_TRUE(dlg.okButton()->isEnabled());

    // index(path) returns an invalid index unless the model knows the path, hence the ASSERT.
    const QModelIndex child = dlg.model()->index(QString::fromStdString(base + "/Child"));
    ASSERT_TRUE(child.isValid());
    // Selecting a tree item copies its full path into the edit box, and GetPathName reads it back.
    dlg.tree()->setCurrentIndex(child);
    EXPECT_EQ(dlg.edit()->text().toStdString(), base + "/Child");
    EXPECT_EQ(dlg.GetPathName(), base + "/Child");
    EXPECT_TRUE(dlg.okButton()->isEnabled());

    // The root maps to "/", not to an empty string.
    const QModelIndex root = dlg.model()->index("/");
    dlg.tree()->setCurrentIndex(root);
    EXPECT_EQ(dlg.edit()->text(), "/");

    // Clearing the selection empties the edit box and so disables OK.
    dlg.tree()->setCurrentIndex(QModelIndex());
    EXPECT_EQ(dlg.edit()->text(), "");
    EXPECT_FALSE(dlg.okButton()->isEnabled());
}

TEST(PathDialog, MissingInitialFolderSelectsNothing)
{
    // A starting folder that does not exist leaves nothing selected.
    CPathDialog dlg(testenv::MakeTempDir("gone") + "/not/there");
    EXPECT_EQ(dlg.edit()->text(), "");
    EXPECT_FALSE(dlg.okButton()->isEnabled());
}

TEST(PathDialog, EmptyInitialFolderSelectsCurrentDirectory)
{
    const std::string base = testenv::MakeTempDir("cwd");
    const fs::path saved = fs::current_path();
    // The constructor reads the current directory. It is restored at once so later tests see the
    // original.
    fs::current_path(base);
    CPathDialog dlg("");
    fs::current_path(saved);
    // The edit text must equal the canonical path, with symlinks in the temp path resolved, not
    // base as built.
    EXPECT_EQ(dlg.edit()->text().toStdString(), fs::canonical(base).string());
}

TEST(PathDialog, DoModalCreatesTypedNestedFolder)
{
    const std::string base = testenv::MakeTempDir("modal");
    const std::string typed = base + "/New/Sub";
    MessageBoxRecorder rec;
    rec.answers = {QMessageBox::Yes};
    CPathDialog dlg(base);
    // DoModal blocks, so the zero-delay timer callback runs only after the modal loop has started.
    QTimer::singleShot(0, &dlg, [&] {
        dlg.edit()->setText(QString::fromStdString(typed));
        dlg.okButton()->click();
    });
    // An accepted dialog returns 1.
    EXPECT_EQ(dlg.DoModal(), 1);
    EXPECT_EQ(dlg.GetPathName(), typed);  // returned as typed, no separator added here
    EXPECT_TRUE(fs::is_directory(typed));
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].icon, QMessageBox::Question);
}

// An invalid path shows a warning, leaves the dialog visible and returns focus to the edit box. A
// declined creation also keeps it open. reject() then ends the loop with -1.
TEST(PathDialog, InvalidTypedPathKeepsTheDialogOpen)
{
    const std::string base = testenv::MakeTempDir("stay");
    MessageBoxRecorder rec;
    CPathDialog dlg(base);
    bool stillOpen = false;
    bool editFocused = false;
    QTimer::singleShot(0, &dlg, [&] {
        dlg.edit()->setText(QString::fromStdString(base + "/x|y"));
        dlg.okButton()->click();
        stillOpen = dlg.isVisible();
        editFocused = dlg.focusWidget() == dlg.edit();
        // A declined creation keeps it open as well.
        rec.answers = {QMessageBox::No};
        dlg.edit()->setText(QString::fromStdString(base + "/Later"));
        dlg.okButton()->click();
        stillOpen = stillOpen && dlg.isVisible();
        dlg.reject();
    });
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(editFocused);
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].icon, QMessageBox::Warning);
    EXPECT_EQ(rec.calls[1].icon, QMessageBox::Question);
    EXPECT_FALSE(fs::exists(base + "/Later"));
}

TEST(PathDialog, CancelReturnsMinusOne)
{
    const std::string base = testenv::MakeTempDir("cancel");
    CPathDialog dlg(base);
    // The Cancel button is found by its object name.
    QTimer::singleShot(0, &dlg, [&] { dlg.findChild<QPushButton*>("2")->click(); });
    EXPECT_EQ(dlg.DoModal(), -1);
}

namespace {
// The folder-name prompt is replaced through s_askFolderName. The free function returns whatever
// name this file-scope variable holds.
QString g_folderName;
QString AnswerFolderName(QWidget*) { return g_folderName; }
}  // namespace

// A new folder is made inside the selected folder and then selected. Success shows no message box.
// A duplicate name or a name with "/" creates nothing and shows one message each. An empty answer
// does nothing. The saved hook is restored at the end so other tests get the real prompt.
TEST(PathDialog, NewFolderIsMadeInTheSelectedFolderAndSelected)
{
    MessageBoxRecorder rec;
    const std::string base = testenv::MakeTempDir("newfolder");
    CPathDialog dlg(base);
    ASSERT_TRUE(dlg.newFolderButton()->isEnabled());
    auto saved = CPathDialog::s_askFolderName;
    CPathDialog::s_askFolderName = AnswerFolderName;
    g_folderName = QStringLiteral("新建文件夹");
    dlg.newFolderButton()->click();
    EXPECT_TRUE(fs::is_directory(base + "/新建文件夹"));
    EXPECT_EQ(dlg.edit()->text().toStdString(), base + "/新建文件夹");
    EXPECT_TRUE(rec.calls.empty());
    // The same name again, and a name no folder may have: nothing made, and said why.
    dlg.tree()->setCurrentIndex(dlg.model()->index(QString::fromStdString(base)));
    dlg.newFolderButton()->click();
    g_folderName = QStringLiteral("a/b");
    dlg.newFolderButton()->click();
    EXPECT_FALSE(fs::exists(base + "/a"));
    ASSERT_EQ(rec.calls.size(), 2u);
    // Only a fragment of each message is checked, not its full text.
    EXPECT_TRUE(rec.calls[0].text.contains(QStringLiteral("无法在"))) << rec.calls[0].text.toStdString();
    EXPECT_TRUE(rec.calls[1].text.contains(QStringLiteral("文件夹名称不能使用"))) << rec.calls[1].text.toStdString();
    // An empty answer (the question cancelled) makes nothing and says nothing.
    g_folderName.clear();
    // The count stays at 2, so the empty answer showed no box.
    dlg.newFolderButton()->click();
    EXPECT_EQ(rec.calls.size(), 2u);
    CPathDialog::s_askFolderName = saved;
}

TEST(PathDialog, LongStartingFolderShowsFromItsStart)
{
    std::string base = testenv::MakeTempDir("long");
    // Six long components make the starting path far wider than the edit box.
    for (int i = 0; i < 6; ++i)
        base += "/a-rather-long-folder-name-" + std::to_string(i);
    fs::create_directories(base);
    CPathDialog dlg(base);
    EXPECT_EQ(dlg.edit()->text().toStdString(), base);
    // Cursor position 0 keeps the start of the path visible, and the tooltip carries the full
    // text.
    EXPECT_EQ(dlg.edit()->cursorPosition(), 0);
    EXPECT_EQ(dlg.edit()->toolTip().toStdString(), base);
    EXPECT_GT(dlg.width(), 360);
}
