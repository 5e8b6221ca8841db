#include "options/OptionsDlg.h"

#include "MessageBoxRecorder.h"
#include "settings/SettingsStore.h"
#include "options/PathDialog.h"
#include "options/RunAtLogon.h"
#include "support/TestEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const QString kEnterInteger = QStringLiteral("请输入一个整数。");
const QString kAppliesNextTime = QStringLiteral("选项配置将在下次开始录像时生效!");

class OptionsDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = testenv::FreshHome();
        theSettings.Load();
        allUsers = testenv::MakeTempDir("all-users");
        SetAutostartFolderOverride(false, "");
        SetAutostartFolderOverride(true, allUsers);
    }
    void TearDown() override { WaitRunAtLogonProc(); }

    template <typename T>
    static T* Ctl(const QWidget& dlg, int id)
    {
        T* w = dlg.findChild<T*>(QString::number(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    static QLineEdit* Edit(const QWidget& d, int id) { return Ctl<QLineEdit>(d, id); }
    static QCheckBox* Check(const QWidget& d, int id) { return Ctl<QCheckBox>(d, id); }
    static QComboBox* Segment(const QWidget& d) { return Ctl<QComboBox>(d, COptionsDlg::kIdSegment); }

    static bool ProfileExists() { return fs::exists(SettingsStore::ProfilePath()); }
    fs::path UserEntry() const { return fs::path(home) / ".config/autostart" / kAutostartFileName; }
    fs::path AllUsersEntry() const { return fs::path(allUsers) / kAutostartFileName; }

    std::string home;
    std::string allUsers;
};

}  // namespace

TEST(OptionsDlg, GridProposal)
{
    const std::vector<std::pair<int, int>> cases = {{0, 1},  {1, 1},  {2, 2},  {4, 2},  {5, 3},
                                                    {9, 3},  {10, 4}, {16, 4}, {17, 5}, {25, 5},
                                                    {26, 6}, {-1, 1}};
    for (auto [n, p] : cases)
        EXPECT_EQ(COptionsDlg::ProposeGridSize(n), p) << n;
}

TEST(OptionsDlg, ParseInteger)
{
    struct Case {
        QString text;
        bool ok;
        int value;
    };
    const std::vector<Case> cases = {
        {"42", true, 42},          {"-3", true, -3},  {"+7", true, 7},          {" 42\t", true, 42},
        {"0", true, 0},            {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},       {"", false, 0},           {"  ", false, 0},
        {"abc", false, 0},         {"12abc", false, 0}, {"1.5", false, 0},     {"0x10", false, 0},
        {"2147483648", false, 0},  {"-", false, 0},   {"1 2", false, 0},      {"١٢", false, 0},
    };
    for (const Case& c : cases) {
        int v = -999;
        EXPECT_EQ(COptionsDlg::ParseInteger(c.text, &v), c.ok) << c.text.toStdString();
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text.toStdString();
        }
    }
}

TEST_F(OptionsDlgTest, ControlsCaptionAndTabOrder)
{
    COptionsDlg dlg(nullptr, [] { return 0; });
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("选项设置"));
    EXPECT_EQ(Ctl<QPushButton>(dlg, 1)->text(), QStringLiteral("确定"));
    EXPECT_TRUE(Ctl<QPushButton>(dlg, 1)->isDefault());
    EXPECT_EQ(Ctl<QPushButton>(dlg, 2)->text(), QStringLiteral("取消"));
    EXPECT_EQ(Ctl<QPushButton>(dlg, 1011)->text(), "...");
    EXPECT_FALSE(Ctl<QLabel>(dlg, 1013)->pixmap().isNull());
    const std::vector<std::pair<int, QString>> checks = {
        {1014, QStringLiteral("开机自动运行软件")},       {1015, QStringLiteral("录像的时候显示时间标签")},
        {1016, QStringLiteral("软件启动后自动开始监控录像")}, {1019, QStringLiteral("运行时隐藏窗口")},
        {1020, QStringLiteral("显示视频设备选择框")},     {1021, QStringLiteral("启用人脸识别")}};
    for (const auto& [id, text] : checks)
        EXPECT_EQ(Check(dlg, id)->text(), text) << id;

    QStringList order;
    QWidget* start = Ctl<QPushButton>(dlg, 1);
    QWidget* w = start;
    do {
        // (Qt's own parts of a control, such as a spin box's edit field or the scroll arrows of the
        // pages' tab bar, are not controls.)
        const bool qtPart = w->objectName().startsWith("qt_") || qobject_cast<QTabBar*>(w->parentWidget());
        if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty() && !qtPart && w->window() == &dlg)
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != start && order.size() < 40);
    // The template's order with the storage limits after the segment length, motion detection
    // (and recording around motion only) after the face flag, then the network camera list and its
    // buttons, and the update check at start last.
    EXPECT_EQ(order, QStringList({"1", "2", "1007", "1008", "1010", "1011", "1014", "1015", "1018",
                                  "1016", "1019", "1020", "1022", "storageDays", "storageGiB", "1021",
                                  "MotionDetect", "MotionSensitivity", "MotionOnlyRecording", "1030", "1031", "1032", "1033", "1034",
                                  "CheckUpdateAtStart"}));
}

TEST_F(OptionsDlgTest, CameraCountAndGridProposal)
{
    struct Case {
        int row, col, cameras;
        int shownRows, shownCols;
    };
    const std::vector<Case> cases = {
        {0, 0, 5, 3, 3}, {2, 0, 5, 3, 3}, {0, 2, 5, 3, 3}, {2, 2, 5, 2, 2}, {0, 0, 0, 1, 1},
        {0, 0, 1, 1, 1}, {0, 0, 4, 2, 2}, {0, 0, 16, 4, 4}, {0, 0, 17, 5, 5}, {-1, 7, 3, -1, 7},
    };
    for (const Case& c : cases) {
        theSettings.row = c.row;
        theSettings.col = c.col;
        COptionsDlg dlg(nullptr, [&] { return c.cameras; });
        EXPECT_EQ(Ctl<QLabel>(dlg, 1017)->text(),
                  QStringLiteral("检测到您有%1个视频设备，请设置行列数：").arg(c.cameras));
        EXPECT_EQ(Edit(dlg, 1007)->text(), QString::number(c.shownRows)) << c.row << ',' << c.col;
        EXPECT_EQ(Edit(dlg, 1008)->text(), QString::number(c.shownCols)) << c.row << ',' << c.col;
    }
    // No count function: no cameras.
    COptionsDlg none;
    EXPECT_EQ(Ctl<QLabel>(none, 1017)->text(), QStringLiteral("检测到您有0个视频设备，请设置行列数："));
}

TEST_F(OptionsDlgTest, FieldsComeFromTheCache)
{
    theSettings.savepath = "/srv/rec/";
    theSettings.fps = 17;
    theSettings.ssdevdlg = 0;
    theSettings.tmlabel = 1;
    theSettings.run = 1;
    theSettings.hide = 1;
    theSettings.record = 0;
    theSettings.face = 0;
    COptionsDlg dlg(nullptr, [] { return 1; });
    EXPECT_EQ(Edit(dlg, 1010)->text(), "/srv/rec/");
    EXPECT_EQ(Edit(dlg, 1018)->text(), "17");
    EXPECT_FALSE(Check(dlg, 1020)->isChecked());
    EXPECT_TRUE(Check(dlg, 1015)->isChecked());
    EXPECT_TRUE(Check(dlg, 1014)->isChecked());
    EXPECT_TRUE(Check(dlg, 1019)->isChecked());
    EXPECT_FALSE(Check(dlg, 1016)->isChecked());
    EXPECT_FALSE(Check(dlg, 1021)->isChecked());

    theSettings.ssdevdlg = 1;
    theSettings.tmlabel = 0;
    theSettings.run = 0;
    theSettings.hide = 0;
    theSettings.record = 1;
    theSettings.face = 1;
    COptionsDlg dlg2(nullptr, [] { return 1; });
    EXPECT_TRUE(Check(dlg2, 1020)->isChecked());
    EXPECT_FALSE(Check(dlg2, 1015)->isChecked());
    EXPECT_FALSE(Check(dlg2, 1014)->isChecked());
    EXPECT_FALSE(Check(dlg2, 1019)->isChecked());
    EXPECT_TRUE(Check(dlg2, 1016)->isChecked());
    EXPECT_TRUE(Check(dlg2, 1021)->isChecked());
}

TEST_F(OptionsDlgTest, SegmentListOrderAndSelection)
{
    struct Case {
        int stored;
        int shown;
        int savedOnOk;
    };
    const std::vector<Case> cases = {
        {0, 0, 0}, {1, 1, 1}, {12, 12, 12}, {24, 24, 24}, {25, -1, 0}, {30, -1, 0}, {-1, -1, 0}};
    for (const Case& c : cases) {
        testenv::FreshHome();
        theSettings.rinterval = c.stored;
        MessageBoxRecorder rec;
        COptionsDlg dlg(nullptr, [] { return 1; });
        QComboBox* seg = Segment(dlg);
        ASSERT_EQ(seg->count(), 25);
        EXPECT_FALSE(seg->isEditable());
        EXPECT_EQ(seg->itemText(0), QStringLiteral("不分段"));
        for (int i = 1; i <= 24; ++i)
            EXPECT_EQ(seg->itemText(i), QStringLiteral("%1 小时").arg(i));
        EXPECT_EQ(seg->currentIndex(), c.shown) << c.stored;
        dlg.OnOK();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(theSettings.rinterval.load(), c.savedOnOk) << c.stored;
        EXPECT_EQ(theSettings.GetInt("main", "rinterval", 99), c.savedOnOk) << c.stored;
    }
}

TEST_F(OptionsDlgTest, OkWritesEveryKey)
{
    const std::string folder = testenv::MakeTempDir("rec");
    MessageBoxRecorder rec;
    COptionsDlg dlg(nullptr, [] { return 2; });
    Edit(dlg, 1007)->setText("3");
    Edit(dlg, 1008)->setText("4");
    Edit(dlg, 1010)->setText(QString::fromStdString(folder));
    Edit(dlg, 1018)->setText("15");
    Check(dlg, 1020)->setChecked(false);
    Check(dlg, 1015)->setChecked(true);
    Check(dlg, 1014)->setChecked(true);
    Check(dlg, 1019)->setChecked(true);
    Check(dlg, 1016)->setChecked(true);
    Check(dlg, 1021)->setChecked(false);
    auto* checkUpdate = dlg.findChild<QCheckBox*>("CheckUpdateAtStart");
    ASSERT_NE(checkUpdate, nullptr);
    EXPECT_EQ(checkUpdate->text(), QStringLiteral("启动时检查更新"));
    EXPECT_TRUE(checkUpdate->isChecked());  // on when the profile says nothing
    checkUpdate->setChecked(false);
    Segment(dlg)->setCurrentIndex(5);
    QTimer::singleShot(0, &dlg, [&] { Ctl<QPushButton>(dlg, 1)->click(); });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);

    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].icon, QMessageBox::Information);
    EXPECT_EQ(rec.calls[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(rec.calls[0].text, kAppliesNextTime);
    EXPECT_EQ(rec.calls[0].title, "Wardex");

    struct Key {
        const char* section;
        const char* key;
        int value;
    };
    const std::vector<Key> keys = {
        {"main", "row", 3},      {"main", "col", 4},       {"main", "fps", 15},
        {"main", "ssdevdlg", 0}, {"main", "tmlabel", 1},   {"auto", "run", 1},
        {"auto", "hide", 1},     {"auto", "record", 1},    {"detect", "face", 0},
        {"main", "rinterval", 5}, {"main", "useskin", 1},  {"main", "topmost", 0},
        {"window", "left", 0},   {"window", "top", 0},     {"window", "right", 0},
        {"window", "bottom", 0}, {"auto", "checkupdate", 0},
    };
    for (const Key& k : keys)
        EXPECT_EQ(theSettings.GetInt(k.section, k.key, -12345), k.value) << k.section << '/' << k.key;
    EXPECT_EQ(theSettings.GetString("main", "savepath"), folder + "/");
    EXPECT_EQ(theSettings.savepath, folder + "/");
    EXPECT_EQ(theSettings.fps.load(), 15);
    EXPECT_EQ(theSettings.row.load(), 3);

    EXPECT_FALSE(COptionsDlg::CheckUpdateAtStart());
    // The next dialog shows it off.
    COptionsDlg again(nullptr, [] { return 2; });
    EXPECT_FALSE(again.findChild<QCheckBox*>("CheckUpdateAtStart")->isChecked());

    WaitRunAtLogonProc();
    EXPECT_TRUE(fs::exists(AllUsersEntry()));
}

TEST_F(OptionsDlgTest, TypedFolderGetsItsSeparator)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/rec", "/data/rec/"}, {"/data/rec/", "/data/rec/"}, {"/", "/"}, {"", ""},
        {"/data/监控录像", "/data/监控录像/"}};
    for (const auto& [typed, stored] : cases) {
        MessageBoxRecorder rec;
        COptionsDlg dlg(nullptr, [] { return 1; });
        Edit(dlg, 1010)->setText(QString::fromStdString(typed));
        dlg.OnOK();
        EXPECT_EQ(theSettings.savepath, stored) << typed;
        EXPECT_EQ(theSettings.GetString("main", "savepath", "<none>"), stored) << typed;
    }
}

TEST_F(OptionsDlgTest, NonIntegerKeepsTheDialogOpenAndStoresNothing)
{
    struct Case {
        int box;
        QString text;
    };
    const std::vector<Case> cases = {{1018, "abc"}, {1007, "abc"}, {1008, "2x"},
                                     {1018, ""},    {1007, "1.5"}, {1018, "99999999999"}};
    for (const Case& c : cases) {
        testenv::FreshHome();
        theSettings.Load();
        const std::string savedPath = theSettings.savepath;
        MessageBoxRecorder rec;
        COptionsDlg dlg(nullptr, [] { return 4; });
        Edit(dlg, 1010)->setText("/changed/folder");
        Check(dlg, 1016)->setChecked(true);
        Edit(dlg, c.box)->setText(c.text);
        bool stayedOpen = false;
        QWidget* focused = nullptr;
        QTimer::singleShot(0, &dlg, [&] {
            Ctl<QPushButton>(dlg, 1)->click();
            stayedOpen = dlg.isVisible();
            focused = dlg.focusWidget();
            dlg.reject();
        });
        EXPECT_EQ(dlg.exec(), QDialog::Rejected);
        EXPECT_TRUE(stayedOpen) << c.box;
        EXPECT_EQ(focused, Edit(dlg, c.box)) << c.box;
        ASSERT_EQ(rec.calls.size(), 1u) << c.box;
        EXPECT_EQ(rec.calls[0].text, kEnterInteger);
        EXPECT_EQ(rec.calls[0].icon, QMessageBox::Warning);
        EXPECT_FALSE(ProfileExists()) << c.box;
        EXPECT_EQ(theSettings.savepath, savedPath);
        EXPECT_EQ(theSettings.record.load(), 0);
        WaitRunAtLogonProc();
        EXPECT_FALSE(fs::exists(AllUsersEntry()));
    }
}

// The bounds the profile reader keeps to: a value outside them is refused with a message naming
// them, the dialog stays open and nothing is stored; the bounds themselves are taken.
TEST_F(OptionsDlgTest, OutOfRangeNumbersAreRefusedWithTheirRange)
{
    struct Case {
        int box;
        QString text;
        bool accepted;
        QString message;  // for a refused value
    };
    const QString fpsRange = QStringLiteral("请输入 1 到 60 之间的整数。");
    const QString gridRange = QStringLiteral("请输入 1 到 8 之间的整数。");
    const std::vector<Case> cases = {
        {1018, "0", false, fpsRange},   {1018, "-7", false, fpsRange}, {1018, "61", false, fpsRange},
        {1018, "1000", false, fpsRange}, {1007, "9", false, gridRange}, {1007, "-1", false, gridRange},
        {1008, "100", false, gridRange}, {1018, "1", true, {}},         {1018, "60", true, {}},
        {1007, "8", true, {}},           {1008, "0", false, gridRange}, {1007, "0", false, gridRange},
        {1008, "1", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.box) + " = " + c.text.toStdString());
        testenv::FreshHome();
        theSettings.Load();
        const int fps = theSettings.fps, rows = theSettings.row, cols = theSettings.col;
        MessageBoxRecorder rec;
        COptionsDlg dlg(nullptr, [] { return 4; });
        Edit(dlg, c.box)->setText(c.text);
        bool stayedOpen = false;
        QWidget* focused = nullptr;
        QTimer::singleShot(0, &dlg, [&] {
            Ctl<QPushButton>(dlg, 1)->click();
            stayedOpen = dlg.isVisible();
            focused = dlg.focusWidget();
            if (stayedOpen)
                dlg.reject();
        });
        const int result = dlg.exec();
        WaitRunAtLogonProc();
        ASSERT_FALSE(rec.calls.empty());
        if (!c.accepted) {
            EXPECT_EQ(result, QDialog::Rejected);
            EXPECT_TRUE(stayedOpen);
            EXPECT_EQ(focused, Edit(dlg, c.box));
            ASSERT_EQ(rec.calls.size(), 1u);
            EXPECT_EQ(rec.calls[0].text, c.message);
            EXPECT_EQ(rec.calls[0].icon, QMessageBox::Warning);
            EXPECT_FALSE(ProfileExists());
            EXPECT_EQ(theSettings.fps.load(), fps);
            EXPECT_EQ(theSettings.row.load(), rows);
            EXPECT_EQ(theSettings.col.load(), cols);
            continue;
        }
        EXPECT_EQ(rec.calls.back().text, kAppliesNextTime);
        const int stored = c.box == 1018 ? theSettings.fps.load() : c.box == 1007 ? theSettings.row.load()
                                                                                   : theSettings.col.load();
        EXPECT_EQ(stored, c.text.toInt());
        // And the profile reader takes it back as it is.
        theSettings.Load();
        const int reread = c.box == 1018 ? theSettings.fps.load() : c.box == 1007 ? theSettings.row.load()
                                                                                   : theSettings.col.load();
        EXPECT_EQ(reread, c.text.toInt());
    }
}

TEST_F(OptionsDlgTest, RunAtLogonBoxWarnsOnlyWhenTicked)
{
    MessageBoxRecorder rec;
    COptionsDlg dlg(nullptr, [] { return 1; });
    QCheckBox* box = Check(dlg, 1014);
    ASSERT_FALSE(box->isChecked());
    box->click();
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(rec.calls[0].buttons, QMessageBox::Ok);
    // It says where the entry goes: the all-users folder can be written here, so for every user.
    EXPECT_EQ(rec.calls[0].text, QStringLiteral("按确定后，开机自动启动项将写入：%1\n它对这台电脑的所有用户有效。")
                                     .arg(QString::fromStdString(AllUsersEntry().string())));
    box->click();
    EXPECT_EQ(rec.calls.size(), 1u);  // clearing shows nothing
    if (geteuid() != 0) {
        // A folder this user cannot write: this user's entry, and nothing said of all users.
        fs::permissions(allUsers, fs::perms::owner_read | fs::perms::owner_exec);
        box->click();
        ASSERT_EQ(rec.calls.size(), 2u);
        EXPECT_EQ(rec.calls[1].text, QStringLiteral("按确定后，开机自动启动项将写入：%1")
                                         .arg(QString::fromStdString(UserEntry().string())));
        box->click();
        fs::permissions(allUsers, fs::perms::owner_all);
    }
    // Nothing is written by the box itself.
    WaitRunAtLogonProc();
    EXPECT_FALSE(fs::exists(UserEntry()));
    EXPECT_FALSE(fs::exists(AllUsersEntry()));
    EXPECT_FALSE(ProfileExists());

    // A number box without an integer stops the refresh before the box is read.
    Edit(dlg, 1018)->setText("abc");
    box->click();
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[1].text, kEnterInteger);
}

TEST_F(OptionsDlgTest, TickAndUntickWriteAndRemoveTheEntry)
{
    // As a desktop user: the all-users folder cannot be written, so this user's entry is used.
    const std::string blocked = testenv::MakeTempDir("blocked");
    std::ofstream(blocked + "/file") << "x";
    SetAutostartFolderOverride(true, blocked + "/file/autostart");

    for (int round = 0; round < 2; ++round) {
        {
            MessageBoxRecorder rec;
            COptionsDlg dlg(nullptr, [] { return 1; });
            Check(dlg, 1014)->click();
            dlg.OnOK();
            ASSERT_EQ(dlg.result(), QDialog::Accepted);
            WaitRunAtLogonProc();
            EXPECT_TRUE(fs::exists(UserEntry()));
            EXPECT_EQ(theSettings.GetInt("auto", "run", 0), 1);
        }
        {
            MessageBoxRecorder rec;
            COptionsDlg dlg(nullptr, [] { return 1; });
            ASSERT_TRUE(Check(dlg, 1014)->isChecked());
            Check(dlg, 1014)->click();
            dlg.OnOK();
            WaitRunAtLogonProc();
            EXPECT_FALSE(fs::exists(UserEntry()));
            EXPECT_EQ(theSettings.GetInt("auto", "run", 1), 0);
        }
    }

    // With a writable all-users folder the entry goes there, and clearing removes both.
    SetAutostartFolderOverride(true, allUsers);
    ASSERT_TRUE(SetRunAtLogon(0));
    MessageBoxRecorder rec;
    COptionsDlg on(nullptr, [] { return 1; });
    Check(on, 1014)->setChecked(true);
    on.OnOK();
    WaitRunAtLogonProc();
    EXPECT_TRUE(fs::exists(AllUsersEntry()));
    COptionsDlg off(nullptr, [] { return 1; });
    Check(off, 1014)->setChecked(false);
    off.OnOK();
    WaitRunAtLogonProc();
    EXPECT_FALSE(fs::exists(AllUsersEntry()));
    EXPECT_FALSE(fs::exists(UserEntry()));
}

TEST_F(OptionsDlgTest, BrowseShowsTheFolderWithSeparatorAndCancelStoresNothing)
{
    const std::string start = testenv::MakeTempDir("start");
    const std::string chosen = testenv::MakeTempDir("chosen");
    theSettings.savepath = start + "/";
    MessageBoxRecorder rec;
    COptionsDlg dlg(nullptr, [] { return 1; });

    QString initialInBrowser;
    QString shownAfterBrowse;
    QString shownAfterRootBrowse;
    auto browseTo = [&](const std::string& path, QString* initial) {
        QTimer::singleShot(0, &dlg, [&dlg, path, initial] {
            auto* pd = dlg.findChild<CPathDialog*>();
            ASSERT_NE(pd, nullptr);
            if (initial)
                *initial = pd->edit()->text();
            pd->edit()->setText(QString::fromStdString(path));
            pd->okButton()->click();
        });
        Ctl<QPushButton>(dlg, 1011)->click();
    };
    QTimer::singleShot(0, &dlg, [&] {
        browseTo(chosen, &initialInBrowser);
        shownAfterBrowse = Edit(dlg, 1010)->text();
        browseTo("/", nullptr);
        shownAfterRootBrowse = Edit(dlg, 1010)->text();
        browseTo(chosen, nullptr);
        Ctl<QPushButton>(dlg, 2)->click();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    EXPECT_EQ(initialInBrowser.toStdString(), start);
    EXPECT_EQ(shownAfterBrowse.toStdString(), chosen + "/");
    EXPECT_EQ(shownAfterRootBrowse, "/");
    EXPECT_EQ(theSettings.savepath, start + "/");
    EXPECT_FALSE(ProfileExists());
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(OptionsDlgTest, BrowsedFolderIsStoredOnOk)
{
    const std::string base = testenv::MakeTempDir("browse-ok");
    const std::string typed = base + "/New/Sub";
    MessageBoxRecorder rec;
    rec.answers = {QMessageBox::Yes, QMessageBox::Ok};
    COptionsDlg dlg(nullptr, [] { return 1; });
    QTimer::singleShot(0, &dlg, [&] {
        QTimer::singleShot(0, &dlg, [&] {
            auto* pd = dlg.findChild<CPathDialog*>();
            ASSERT_NE(pd, nullptr);
            pd->edit()->setText(QString::fromStdString(typed));
            pd->okButton()->click();
        });
        Ctl<QPushButton>(dlg, 1011)->click();
        Ctl<QPushButton>(dlg, 1)->click();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(fs::is_directory(typed));
    EXPECT_EQ(theSettings.GetString("main", "savepath"), typed + "/");
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].icon, QMessageBox::Question);
    EXPECT_EQ(rec.calls[1].text, kAppliesNextTime);
}

// A relative folder would mean another folder for every working directory: it is refused with a
// message and nothing is stored.
TEST_F(OptionsDlgTest, RelativeFolderIsRefused)
{
    for (const std::string typed : {"rec", "./rec/", "~/Videos", "监控录像/"}) {
        SCOPED_TRACE(typed);
        testenv::FreshHome();
        theSettings.Load();
        const std::string saved = theSettings.savepath;
        MessageBoxRecorder rec;
        COptionsDlg dlg(nullptr, [] { return 1; });
        Edit(dlg, 1010)->setText(QString::fromStdString(typed));
        dlg.OnOK();
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0].text, QStringLiteral("录像文件夹必须是以 / 开头的完整路径。"));
        EXPECT_EQ(rec.calls[0].icon, QMessageBox::Warning);
        EXPECT_EQ(theSettings.savepath, saved);
        EXPECT_FALSE(ProfileExists());
    }
}

// A folder whose name is not UTF-8 shows with stand-ins; OK without editing it keeps its bytes.
TEST_F(OptionsDlgTest, FolderThatIsNotUtf8SurvivesOk)
{
    const std::string folder = "/srv/caf\xe9 \xbc\xe0/";
    theSettings.SetSavePath(folder);
    theSettings.Load();
    ASSERT_EQ(theSettings.savepath, folder);
    MessageBoxRecorder rec;
    COptionsDlg dlg(nullptr, [] { return 1; });
    dlg.OnOK();
    EXPECT_EQ(theSettings.savepath, folder);
    EXPECT_EQ(theSettings.GetString("main", "savepath"), folder);
    // Typed over, it is what was typed.
    COptionsDlg again(nullptr, [] { return 1; });
    Edit(again, 1010)->setText("/srv/new");
    again.OnOK();
    EXPECT_EQ(theSettings.GetString("main", "savepath"), "/srv/new/");
}

TEST(OptionsDlg, MotionDetectionOnByDefaultAndItsSensitivityStored)
{
    testenv::FreshHome();
    theSettings.Load();
    MessageBoxRecorder boxes;
    COptionsDlg dlg(nullptr, [] { return 1; });
    auto* motion = dlg.findChild<QCheckBox*>("MotionDetect");
    auto* sensitivity = dlg.findChild<QComboBox*>("MotionSensitivity");
    ASSERT_TRUE(motion && sensitivity);
    EXPECT_TRUE(motion->isChecked());
    ASSERT_EQ(sensitivity->count(), 3);
    EXPECT_EQ(sensitivity->currentText(), QStringLiteral("中"));
    sensitivity->setCurrentIndex(2);
    motion->setChecked(false);
    EXPECT_FALSE(sensitivity->isEnabled());
    dlg.OnOK();
    EXPECT_EQ(theSettings.GetInt("detect", "motion", 1), 0);
    EXPECT_EQ(theSettings.GetInt("detect", "sensitivity", 1), 2);
    COptionsDlg again(nullptr, [] { return 1; });
    EXPECT_FALSE(again.findChild<QCheckBox*>("MotionDetect")->isChecked());
    EXPECT_EQ(again.findChild<QComboBox*>("MotionSensitivity")->currentText(), QStringLiteral("高"));
}

TEST(OptionsDlg, MotionOnlyRecordingOffByDefaultStoredAndOnlyWithMotionDetection)
{
    testenv::FreshHome();
    theSettings.Load();
    MessageBoxRecorder boxes;
    COptionsDlg dlg(nullptr, [] { return 1; });
    auto* motion = dlg.findChild<QCheckBox*>("MotionDetect");
    auto* only = dlg.findChild<QCheckBox*>("MotionOnlyRecording");
    ASSERT_TRUE(motion && only);
    EXPECT_FALSE(only->isChecked());
    EXPECT_TRUE(only->isEnabled());
    EXPECT_EQ(only->text(), QStringLiteral("仅在有移动时录像"));
    only->setChecked(true);
    dlg.OnOK();
    EXPECT_EQ(theSettings.GetInt("detect", "motiononly", 0), 1);

    // Without motion detection it cannot be changed, and the dialog says what it needs.
    COptionsDlg again(nullptr, [] { return 1; });
    auto* againMotion = again.findChild<QCheckBox*>("MotionDetect");
    auto* againOnly = again.findChild<QCheckBox*>("MotionOnlyRecording");
    EXPECT_TRUE(againOnly->isChecked());
    againMotion->setChecked(false);
    EXPECT_FALSE(againOnly->isEnabled());
    EXPECT_TRUE(againOnly->toolTip().contains(QStringLiteral("移动侦测")));
    auto* hint = again.findChild<QLabel*>("MotionOnlyHint");
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->text().contains(QStringLiteral("移动侦测")));
    againMotion->setChecked(true);
    EXPECT_TRUE(againOnly->isEnabled());
}
