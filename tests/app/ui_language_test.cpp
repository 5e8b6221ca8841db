// The interface in English and in Chinese: every visible text of the main window, the camera
// selection, the options dialog and the player follows the locale, and the recordings of the real
// program are named alike in both languages.
#include "AppTestSupport.h"
#include "ProgramProcess.h"
#include "app/PlayerDlg.h"
#include "LanguageScope.h"
#include "app/UiTranslation.h"
#include "devices/PreviewCell.h"
#include "devices/SelectDevDlg.h"
#include "options/OptionsDlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Chinese, Japanese and Korean ideographs, their punctuation and the full-width forms.
bool HasCjk(const QString& text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x3000 && u <= 0x303F) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) ||
            (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}


void AddActionTexts(const QList<QAction*>& actions, const QString& where, QStringList& out)
{
    for (QAction* a : actions) {
        if (a->isSeparator())
            continue;
        out << where + " action: " + a->text();
        if (!a->toolTip().isEmpty())
            out << where + " tooltip: " + a->toolTip();
        if (a->menu())
            AddActionTexts(a->menu()->actions(), where + " > " + a->text(), out);
    }
}

// Every text a user can read in a window: its title, labels, buttons, group titles, list and
// header entries, placeholders, combo entries, menus, toolbar actions and tooltips.
QStringList VisibleTexts(QWidget* top)
{
    QStringList out;
    out << "title: " + top->windowTitle();
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* w : widgets) {
        const QString name = QString::fromLatin1(w->metaObject()->className()) + "#" + w->objectName();
        if (!w->toolTip().isEmpty())
            out << name + " tooltip: " + w->toolTip();
        if (auto* l = qobject_cast<QLabel*>(w))
            out << name + ": " + l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            out << name + ": " + b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w))
            out << name + ": " + g->title();
        if (auto* e = qobject_cast<QLineEdit*>(w))
            out << name + " placeholder: " + e->placeholderText();
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i)
                out << name + " item: " + c->itemText(i);
        if (auto* t = qobject_cast<QTreeWidget*>(w)) {
            for (int col = 0; col < t->columnCount(); ++col)
                out << name + " header: " + t->headerItem()->text(col);
            for (int i = 0; i < t->topLevelItemCount(); ++i)
                for (int col = 0; col < t->columnCount(); ++col)
                    out << name + " row: " + t->topLevelItem(i)->text(col);
        }
        if (auto* l = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < l->count(); ++i)
                out << name + " row: " + l->item(i)->text();
        if (auto* m = qobject_cast<QMenuBar*>(w))
            AddActionTexts(m->actions(), "menu", out);
        if (auto* t = qobject_cast<QToolBar*>(w))
            AddActionTexts(t->actions(), "toolbar", out);
    }
    return out;
}

void ExpectNoCjk(const QStringList& texts, const char* window)
{
    int n = 0;
    for (const QString& t : texts) {
        if (HasCjk(t)) {
            ADD_FAILURE() << window << ": untranslated text: " << t.toStdString();
            ++n;
        }
    }
    EXPECT_GT(texts.size(), 5) << window;
    EXPECT_EQ(n, 0) << window;
}

void ExpectContains(const QStringList& texts, const QStringList& wanted, const char* window)
{
    for (const QString& w : wanted)
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.endsWith(": " + w); }))
            << window << " lacks \"" << w.toStdString() << "\" in:\n" << texts.join('\n').toStdString();
}

// Writes a picture of the window when WARDEX_SHOT_DIR names a folder (taken by hand, not a check).
void Shot(QWidget& w, const char* name)
{
    const char* dir = std::getenv("WARDEX_SHOT_DIR");
    if (!dir)
        return;
    testenv::Pump(1500);  // the demo cameras' first pictures
    EXPECT_TRUE(w.grab().save(QString::fromUtf8(dir) + "/" + name)) << name;
}

struct Expected {
    const char* lang;
    UiLanguage chosen;
    const char* shotPrefix;
    QStringList mainWindow, selectDevices, options, player;
    QString noSignal;
};

const Expected kEnglish{"en_US.UTF-8", UiLanguage::English, "en",
                        {"&Operate", "&Settings", "&Help", "Start recording", "Take photo", "Playback",
                         "Options", "Update", "Minimise to tray", "Show main window"},
                        {"Select video devices", "Cameras", "OK", "Cancel", "Click to set properties"},
                        {"Options", "OK", "Cancel", "Network cameras", "Add", "Test", "Run at logon", "No segments"},
                        {"Playback", "Play", "Previous frame", "Go to time", "Delete recording"},
                        "No video signal"};
const Expected kChinese{"zh_CN.UTF-8", UiLanguage::Chinese, "zh",
                        {"操作(&O)", "设置(&S)", "帮助(&H)", "开始监控录像", "拍取照片", "录像回放", "选项设置", "更新软件",
                         "最小化到托盘", "显示主窗口"},
                        {"请选择视频设备", "摄像头列表", "确定", "取消", "点击设置属性"},
                        {"选项设置", "确定", "取消", "网络摄像头", "添加", "测试", "开机自动运行软件", "不分段"},
                        {"录像回放", "播放", "上一帧", "跳转到时间", "删除录像"},
                        "无视频信号"};

void CheckInterface(const Expected& e)
{
    apptest::CleanProfile(2);
    const std::string folder = apptest::UseTempSaveFolder();  // a path without Chinese in it
    Language language(e.lang);
    ASSERT_EQ(language.Chosen(), e.chosen);
    const bool english = e.chosen == UiLanguage::English;
    auto check = [&](const QStringList& texts, const QStringList& wanted, const char* window) {
        if (english)
            ExpectNoCjk(texts, window);
        ExpectContains(texts, wanted, window);
    };

    {
        CWardexDlg dlg({"wardex"});
        dlg.OnInitDialog();
        dlg.show();
        testenv::Pump(100);
        QStringList texts = VisibleTexts(&dlg);
        ASSERT_NE(dlg.TrayMenu(), nullptr);
        AddActionTexts(dlg.TrayMenu()->actions(), "tray", texts);
        check(texts, e.mainWindow, "main window");
        Shot(dlg, (std::string(e.shotPrefix) + "-main.png").c_str());
        dlg.OnCancel();
    }
    {
        CSelectDevDlg dlg;
        QStringList texts;
        QTimer::singleShot(0, &dlg, [&] {
            texts = VisibleTexts(&dlg);
            dlg.reject();
        });
        dlg.exec();
        check(texts, e.selectDevices, "camera selection");
    }
    {
        COptionsDlg dlg(nullptr, [] { return 2; });
        dlg.show();
        testenv::Pump(100);
        check(VisibleTexts(&dlg), e.options, "options dialog");
        Shot(dlg, (std::string(e.shotPrefix) + "-options.png").c_str());
    }
    {
        CPlayerDlg dlg(folder, {});
        dlg.show();
        testenv::Pump(100);
        check(VisibleTexts(&dlg), e.player, "player");
    }
    EXPECT_EQ(CPreviewCell::SignalLostText(), e.noSignal);

    // Qt's own buttons follow: Chinese from Qt's translations (when the system has them).
    QMessageBox box(QMessageBox::Question, "Wardex", "?", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    for (QMessageBox::StandardButton b : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
        const QString text = box.button(b)->text();
        if (english) {
            EXPECT_FALSE(HasCjk(text)) << text.toStdString();
        } else if (QtBaseTranslationLoaded()) {
            EXPECT_TRUE(HasCjk(text)) << text.toStdString();
        }
    }
}

}  // namespace

TEST(UiLanguage, EnglishInterfaceHasNoChineseLeft)
{
    CheckInterface(kEnglish);
}

TEST(UiLanguage, ChineseInterfaceKeepsItsTexts)
{
    CheckInterface(kChinese);
    EXPECT_TRUE(QtBaseTranslationLoaded()) << "qtbase_zh_CN.qm (qt6-translations-l10n) not found";
}

TEST(UiLanguage, LanguageVariableDecidesBeforeLang)
{
    {
        Language l("zh_CN.UTF-8", "de_DE:zh_CN");
        EXPECT_EQ(l.Chosen(), UiLanguage::English);
        EXPECT_EQ(CPreviewCell::SignalLostText(), "No video signal");
    }
    EXPECT_EQ(CPreviewCell::SignalLostText(), "无视频信号");
}

namespace {

struct ProgramRun {
    QStringList names;  // the recordings and folders below the record folder, digits as '9'
    QString stderrText;
};

// Runs the real program in the given locale with one demo camera and "task" (it records at once),
// until a recording has content; then SIGTERM ends it. The record folder is the default one
// below the user's videos folder (the program folder of the build is left alone).
ProgramRun RecordIn(const char* lang)
{
    ProgramRun run;
    const std::string home = testenv::FreshHome();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("WARDEX_DEMO_CAMERAS", "1");
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        env.remove(v);
    env.insert("LANG", lang);
    p.setProcessEnvironment(env);
    // The program folder of a build is writable: the record folder is chosen in the profile,
    // named as the program names its default.
    const std::string rec = home + "/Videos/监控录像/";
    fs::create_directories(rec);
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    s.setValue("main/savepath", QString::fromStdString(rec));
    s.setValue("main/ssdevdlg", "0");
    s.setValue("online/update", "http://127.0.0.1:9/url/Wardex.xml");
    s.setValue("online/update2", "http://127.0.0.1:9/url/Wardex.xml");
    s.sync();
    p.start(QString::fromStdString(apptest::ProgramPath()), {"task"});
    EXPECT_TRUE(p.waitForStarted(10000));
    const bool recorded = testenv::WaitFor([&] {
        for (const std::string& f : apptest::Avis(rec))
            if (fs::file_size(f) > 20000)
                return true;
        return false;
    }, 90000);
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(60000));
    run.stderrText = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(recorded) << lang << ":\n" << run.stderrText.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << run.stderrText.toStdString();
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(rec, ec)) {
        QString rel = QString::fromStdString(fs::relative(e.path(), rec).string());
        rel.replace(QRegularExpression("[0-9]"), "9");
        run.names << rel;
    }
    run.names.sort();
    run.names.removeDuplicates();
    return run;
}

}  // namespace

TEST(UiLanguageRun, RecordingsAreNamedAlikeInBothLanguages)
{
    const ProgramRun english = RecordIn("en_US.UTF-8");
    const ProgramRun chinese = RecordIn("zh_CN.UTF-8");
    ASSERT_FALSE(chinese.names.isEmpty());
    EXPECT_EQ(english.names, chinese.names);
    // A day folder and the file of camera 1 named with the time as always.
    EXPECT_TRUE(english.names.contains("9999-99-99/99：99：99 #9.avi")) << english.names.join('\n').toStdString();
    // The status lines on stderr follow the language.
    EXPECT_TRUE(english.stderrText.contains("Recording...")) << english.stderrText.toStdString();
    EXPECT_FALSE(english.stderrText.contains("正在监控录像中")) << english.stderrText.toStdString();
    EXPECT_TRUE(chinese.stderrText.contains("正在监控录像中……")) << chinese.stderrText.toStdString();
}
