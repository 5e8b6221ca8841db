#include "options/NetCameraEditDlg.h"
#include "options/NetCameraGroup.h"
#include "options/OptionsDlg.h"

#include "MessageBoxRecorder.h"
#include "online/LoopbackServer.h"
#include "settings/NetCameraList.h"
#include "settings/SettingsStore.h"
#include "support/MjpegServer.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Texts that must never be shown.
const QStringList kSecrets = {"doorman", "opensesame", "viewer", "hunter2"};

class NetCameraGroupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::FreshHome();
        theSettings.Load();
    }

    template <typename T>
    static T* Ctl(const QWidget& dlg, int id)
    {
        T* w = dlg.findChild<T*>(QString::number(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    static QListWidget* List(const QWidget& d) { return Ctl<QListWidget>(d, CNetCameraGroup::kIdList); }
    static QPushButton* Button(const QWidget& d, int id) { return Ctl<QPushButton>(d, id); }
    static QLabel* Result(const QWidget& d) { return Ctl<QLabel>(d, CNetCameraGroup::kIdTestResult); }

    static QStringList Rows(const QWidget& d)
    {
        QStringList rows;
        for (int i = 0; i < List(d)->count(); ++i)
            rows << List(d)->item(i)->text();
        return rows;
    }

    // Clicks button id of the group and answers the edit dialog it opens with act (which may
    // press OK several times); a dialog still open afterwards is cancelled.
    static void WithEditDialog(QPushButton* button, const std::function<void(CNetCameraEditDlg*)>& act)
    {
        bool seen = false;
        QTimer poll;
        poll.setInterval(10);
        QElapsedTimer started;
        started.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<CNetCameraEditDlg*>(QApplication::activeModalWidget());
            if (!dlg) {
                if (started.elapsed() > 10000)
                    poll.stop();
                return;
            }
            poll.stop();
            seen = true;
            act(dlg);
            if (dlg->isVisible())
                dlg->reject();
        });
        poll.start();
        button->click();
        EXPECT_TRUE(seen) << "no edit dialog opened";
    }

    // Fills the edit dialog and presses OK; returns whether it closed.
    static bool Fill(CNetCameraEditDlg* dlg, const QString& name, const QString& url)
    {
        Ctl<QLineEdit>(*dlg, CNetCameraEditDlg::IDC_NAME)->setText(name);
        Ctl<QLineEdit>(*dlg, CNetCameraEditDlg::IDC_URL)->setText(url);
        Button(*dlg, CNetCameraEditDlg::IDC_OK)->click();
        return !dlg->isVisible();
    }

    static void ExpectNoSecrets(const QString& text)
    {
        for (const QString& s : kSecrets)
            EXPECT_FALSE(text.contains(s)) << text.toStdString();
    }
};

}  // namespace

TEST_F(NetCameraGroupTest, AddEditAndDeleteThroughTheDialogSavedOnlyWithOk)
{
    MessageBoxRecorder rec;
    {
        COptionsDlg dlg(nullptr, [] { return 0; });
        auto* group = dlg.findChild<CNetCameraGroup*>();
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->title(), QStringLiteral("网络摄像头"));
        EXPECT_EQ(Button(dlg, CNetCameraGroup::kIdAdd)->text(), QStringLiteral("添加"));
        EXPECT_EQ(Button(dlg, CNetCameraGroup::kIdEdit)->text(), QStringLiteral("编辑"));
        EXPECT_EQ(Button(dlg, CNetCameraGroup::kIdDelete)->text(), QStringLiteral("删除"));
        EXPECT_EQ(Button(dlg, CNetCameraGroup::kIdTest)->text(), QStringLiteral("测试"));
        EXPECT_EQ(List(dlg)->count(), 0);
        EXPECT_FALSE(Button(dlg, CNetCameraGroup::kIdEdit)->isEnabled());
        EXPECT_FALSE(Button(dlg, CNetCameraGroup::kIdDelete)->isEnabled());
        EXPECT_FALSE(Button(dlg, CNetCameraGroup::kIdTest)->isEnabled());

        // Refusals, each with its message, then a good entry.
        struct Step {
            QString name, url;
            QString message;  // "" = accepted
        };
        const std::vector<Step> steps = {
            {"", "rtsp://doorman:opensesame@10.0.0.5/live", QStringLiteral("请输入网络摄像头的名称。")},
            {QStringLiteral("大门"), "", QStringLiteral("请输入网络摄像头的地址。")},
            {QStringLiteral("大门"), "ftp://doorman:opensesame@10.0.0.5/live",
             QStringLiteral("只接受以 rtsp://、rtsps://、http:// 或 https:// 开头的地址。")},
            {QStringLiteral("大门"), "rtsp://doorman:open sesame@10.0.0.5/live",
             QStringLiteral("地址中不能有空格。用户名、密码或路径中的空格请写成 %20。")},
            {QStringLiteral("大门"), "rtsp://doorman:opensesame@10.0.0.5/\x01live",
             QStringLiteral("地址中不能有控制字符（如换行符、制表符）。")},
            {QStringLiteral(" 大门 "), "  rtsp://doorman:opensesame@10.0.0.5/live\n", ""},
        };
        WithEditDialog(Button(dlg, CNetCameraGroup::kIdAdd), [&](CNetCameraEditDlg* e) {
            EXPECT_EQ(e->windowTitle(), QStringLiteral("添加网络摄像头"));
            for (const Step& s : steps) {
                rec.calls.clear();
                const bool closed = Fill(e, s.name, s.url);
                EXPECT_EQ(closed, s.message.isEmpty()) << s.url.toStdString();
                if (s.message.isEmpty()) {
                    EXPECT_TRUE(rec.calls.empty());
                } else {
                    ASSERT_EQ(rec.calls.size(), 1u) << s.url.toStdString();
                    EXPECT_EQ(rec.calls[0].text, s.message);
                    EXPECT_EQ(rec.calls[0].icon, QMessageBox::Warning);
                }
            }
        });
        WithEditDialog(Button(dlg, CNetCameraGroup::kIdAdd), [&](CNetCameraEditDlg* e) {
            Fill(e, "Garage", "http://viewer:hunter2@10.0.0.6:8080/video?user=viewer&pwd=hunter2");
        });
        WithEditDialog(Button(dlg, CNetCameraGroup::kIdAdd),
                       [&](CNetCameraEditDlg* e) { Fill(e, "Side", "rtsp://10.0.0.7/"); });
        EXPECT_EQ(Rows(dlg), QStringList({QStringLiteral("大门 — rtsp://***:***@10.0.0.5/live"),
                                          "Garage — http://***:***@10.0.0.6:8080/video?user=***&pwd=***",
                                          "Side — rtsp://10.0.0.7/"}));
        EXPECT_EQ(List(dlg)->currentRow(), 2);  // the new camera is selected

        // A cancelled edit changes nothing.
        WithEditDialog(Button(dlg, CNetCameraGroup::kIdAdd), [&](CNetCameraEditDlg* e) {
            Ctl<QLineEdit>(*e, CNetCameraEditDlg::IDC_NAME)->setText("Never");
            Button(*e, CNetCameraEditDlg::IDC_CANCEL)->click();
        });
        EXPECT_EQ(List(dlg)->count(), 3);

        // Edit the first camera: the boxes hold its name and address, the password in a box of
        // its own.
        List(dlg)->setCurrentRow(0);
        WithEditDialog(Button(dlg, CNetCameraGroup::kIdEdit), [&](CNetCameraEditDlg* e) {
            EXPECT_EQ(e->windowTitle(), QStringLiteral("编辑网络摄像头"));
            EXPECT_EQ(Ctl<QLineEdit>(*e, CNetCameraEditDlg::IDC_NAME)->text(), QStringLiteral("大门"));
            EXPECT_EQ(Ctl<QLineEdit>(*e, CNetCameraEditDlg::IDC_URL)->text(), "rtsp://doorman@10.0.0.5/live");
            EXPECT_EQ(Ctl<QLineEdit>(*e, CNetCameraEditDlg::IDC_PASSWORD)->text(), "opensesame");
            EXPECT_TRUE(Fill(e, "Front door", "rtsp://doorman:opensesame@10.0.0.5:8554/live"));
        });
        EXPECT_EQ(List(dlg)->item(0)->text(), "Front door — rtsp://***:***@10.0.0.5:8554/live");

        // Delete asks first; No keeps the camera.
        List(dlg)->setCurrentRow(2);
        rec.calls.clear();
        rec.answers = {QMessageBox::No};
        Button(dlg, CNetCameraGroup::kIdDelete)->click();
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0].text, QStringLiteral("确定要删除网络摄像头“Side”吗？"));
        EXPECT_EQ(rec.calls[0].icon, QMessageBox::Question);
        EXPECT_EQ(List(dlg)->count(), 3);
        rec.answers = {QMessageBox::Yes};
        Button(dlg, CNetCameraGroup::kIdDelete)->click();
        EXPECT_EQ(Rows(dlg), QStringList({"Front door — rtsp://***:***@10.0.0.5:8554/live",
                                          "Garage — http://***:***@10.0.0.6:8080/video?user=***&pwd=***"}));
        EXPECT_EQ(List(dlg)->currentRow(), 1);

        for (const QString& row : Rows(dlg))
            ExpectNoSecrets(row);
        for (const auto& call : rec.calls)
            ExpectNoSecrets(call.text);
        // Nothing is stored before OK.
        EXPECT_TRUE(NetCameraList::Load(theSettings).empty());
        Button(dlg, COptionsDlg::kIdCancel)->click();
    }
    EXPECT_TRUE(NetCameraList::Load(theSettings).empty());

    // OK stores the list with the other options.
    {
        COptionsDlg dlg(nullptr, [] { return 0; });
        WithEditDialog(Button(dlg, CNetCameraGroup::kIdAdd), [&](CNetCameraEditDlg* e) {
            Fill(e, QStringLiteral("大门"), "rtsp://doorman:opensesame@10.0.0.5/live");
        });
        QTimer::singleShot(0, &dlg, [&] { Button(dlg, COptionsDlg::kIdOk)->click(); });
        EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    }
    EXPECT_EQ(NetCameraList::Load(theSettings),
              (std::vector<NetCamera>{{"大门", "rtsp://doorman:opensesame@10.0.0.5/live"}}));
    // The next dialog shows it.
    COptionsDlg again(nullptr, [] { return 1; });
    EXPECT_EQ(Rows(again), QStringList({QStringLiteral("大门 — rtsp://***:***@10.0.0.5/live")}));
    EXPECT_EQ(List(again)->currentRow(), 0);
    for (const auto& call : rec.calls)
        ExpectNoSecrets(call.text);
}

TEST_F(NetCameraGroupTest, RecordingChoiceAndSmallStreamAreEditedPerCamera)
{
    MessageBoxRecorder rec;
    {
        COptionsDlg dlg(nullptr, [] { return 0; });
        WithEditDialog(Button(dlg, CNetCameraGroup::kIdAdd), [&](CNetCameraEditDlg* e) {
            auto* recording = Ctl<QComboBox>(*e, CNetCameraEditDlg::IDC_RECORDING);
            ASSERT_EQ(recording->count(), 2);
            EXPECT_EQ(recording->itemText(0), QStringLiteral("原始码流"));
            EXPECT_EQ(recording->itemText(1), QStringLiteral("转码加时间标签"));
            EXPECT_EQ(recording->currentIndex(), 0);  // copied unless asked otherwise
            // What each costs is said beside the choice.
            const QString note = Ctl<QLabel>(*e, CNetCameraEditDlg::IDC_RECORDING_NOTE)->text();
            EXPECT_TRUE(note.contains(QStringLiteral("几乎不占用 CPU"))) << note.toStdString();
            EXPECT_TRUE(note.contains(QStringLiteral("一部分 CPU 核心"))) << note.toStdString();
            EXPECT_TRUE(Ctl<QLineEdit>(*e, CNetCameraEditDlg::IDC_SUBURL)->text().isEmpty());
            // A small stream's address is checked as the main one is.
            Ctl<QLineEdit>(*e, CNetCameraEditDlg::IDC_SUBURL)->setText("ftp://doorman:opensesame@10.0.0.5/sub");
            EXPECT_FALSE(Fill(e, QStringLiteral("大门"), "rtsp://doorman:opensesame@10.0.0.5/main"));
            ASSERT_EQ(rec.calls.size(), 1u);
            EXPECT_EQ(rec.calls[0].text, QStringLiteral("只接受以 rtsp://、rtsps://、http:// 或 https:// 开头的地址。"));
            Ctl<QLineEdit>(*e, CNetCameraEditDlg::IDC_SUBURL)->setText(" rtsp://doorman:opensesame@10.0.0.5/sub ");
            EXPECT_TRUE(Fill(e, QStringLiteral("大门"), "rtsp://doorman:opensesame@10.0.0.5/main"));
        });
        WithEditDialog(Button(dlg, CNetCameraGroup::kIdAdd), [&](CNetCameraEditDlg* e) {
            Ctl<QComboBox>(*e, CNetCameraEditDlg::IDC_RECORDING)->setCurrentIndex(1);
            EXPECT_TRUE(Fill(e, "Side", "rtsp://10.0.0.7/"));
        });
        // The list shows the choice and the small stream without its credentials.
        const QString details = List(dlg)->item(0)->toolTip();
        EXPECT_EQ(details, QStringLiteral("录像方式：原始码流\n子码流：rtsp://***:***@10.0.0.5/sub"));
        EXPECT_EQ(List(dlg)->item(1)->toolTip(), QStringLiteral("录像方式：转码加时间标签"));
        ExpectNoSecrets(details);
        // Edited again: the boxes hold what was stored.
        List(dlg)->setCurrentRow(1);
        WithEditDialog(Button(dlg, CNetCameraGroup::kIdEdit), [&](CNetCameraEditDlg* e) {
            EXPECT_EQ(Ctl<QComboBox>(*e, CNetCameraEditDlg::IDC_RECORDING)->currentIndex(), 1);
        });
        QTimer::singleShot(0, &dlg, [&] { Button(dlg, COptionsDlg::kIdOk)->click(); });
        EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    }
    EXPECT_EQ(NetCameraList::Load(theSettings),
              (std::vector<NetCamera>{{"大门", "rtsp://doorman:opensesame@10.0.0.5/main",
                                       "rtsp://doorman:opensesame@10.0.0.5/sub", true},
                                      {"Side", "rtsp://10.0.0.7/", "", false}}));
}

TEST_F(NetCameraGroupTest, PasswordsAreMaskedUntilShownAndStoredInTheirAddresses)
{
    MessageBoxRecorder rec;
    NetCameraList::Save(theSettings, {{"大门", "rtsp://doorman:open%40sesame@10.0.0.5/main",
                                       "rtsp://doorman:s%20ub@10.0.0.5/sub", true}});
    {
        COptionsDlg dlg(nullptr, [] { return 1; });
        List(dlg)->setCurrentRow(0);
        WithEditDialog(Button(dlg, CNetCameraGroup::kIdEdit), [&](CNetCameraEditDlg* e) {
            auto* url = Ctl<QLineEdit>(*e, CNetCameraEditDlg::IDC_URL);
            auto* subUrl = Ctl<QLineEdit>(*e, CNetCameraEditDlg::IDC_SUBURL);
            auto* password = Ctl<QLineEdit>(*e, CNetCameraEditDlg::IDC_PASSWORD);
            auto* subPassword = Ctl<QLineEdit>(*e, CNetCameraEditDlg::IDC_SUBPASSWORD);
            auto* show = e->findChild<QCheckBox*>(QString::number(CNetCameraEditDlg::IDC_SHOW_PASSWORD));
            ASSERT_NE(show, nullptr);
            EXPECT_EQ(show->text(), QStringLiteral("显示密码"));
            // No box in clear shows a password; the password boxes hold them decoded, masked.
            EXPECT_EQ(url->text(), "rtsp://doorman@10.0.0.5/main");
            EXPECT_EQ(subUrl->text(), "rtsp://doorman@10.0.0.5/sub");
            EXPECT_EQ(password->text(), "open@sesame");
            EXPECT_EQ(subPassword->text(), "s ub");
            for (QLineEdit* box : {password, subPassword}) {
                EXPECT_EQ(box->echoMode(), QLineEdit::Password);
                EXPECT_FALSE(box->displayText().contains("sesame"));
                EXPECT_FALSE(box->displayText().contains("ub"));
            }
            show->setChecked(true);
            EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
            EXPECT_EQ(subPassword->displayText(), "s ub");
            show->setChecked(false);
            EXPECT_EQ(subPassword->echoMode(), QLineEdit::Password);
            // A password typed into an address moves into its box when the address is left.
            subUrl->setText("rtsp://guard:n3w:pass@10.0.0.5/sub");
            emit subUrl->editingFinished();
            EXPECT_EQ(subUrl->text(), "rtsp://guard@10.0.0.5/sub");
            EXPECT_EQ(subPassword->text(), "n3w:pass");
            // A new password for the main stream, with characters an address must escape.
            password->setText("p@ss/w:rd 1");
            Button(*e, CNetCameraEditDlg::IDC_OK)->click();
            EXPECT_FALSE(e->isVisible());
        });
        EXPECT_TRUE(rec.calls.empty());
        ExpectNoSecrets(List(dlg)->item(0)->text());
        QTimer::singleShot(0, &dlg, [&] { Button(dlg, COptionsDlg::kIdOk)->click(); });
        EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    }
    EXPECT_EQ(NetCameraList::Load(theSettings),
              (std::vector<NetCamera>{{"大门", "rtsp://doorman:p%40ss%2Fw%3Ard%201@10.0.0.5/main",
                                       "rtsp://guard:n3w%3Apass@10.0.0.5/sub", true}}));
}

TEST_F(NetCameraGroupTest, TestRunsOffTheUiThreadAndShowsSizeOrErrorWithoutCredentials)
{
    testnet::MjpegServer camera(10, 352, 288);
    ASSERT_TRUE(camera.Start());
    testnet::MjpegServer small(10, 176, 144);
    ASSERT_TRUE(small.Start());
    loopback::Staller silent;
    const std::string silentHostPort = silent.Url("/").substr(7, silent.Url("/").size() - 8);
    ASSERT_TRUE(NetCameraList::Save(theSettings, {{"Yard", camera.Url()},
                                                  {"Shed", "http://viewer:hunter2@" + silentHostPort + "/video"},
                                                  {"Both", camera.Url(), small.Url()}}));
    MessageBoxRecorder rec;
    COptionsDlg dlg(nullptr, [] { return 3; });
    QPushButton* test = Button(dlg, CNetCameraGroup::kIdTest);
    QLabel* result = Result(dlg);
    ASSERT_EQ(List(dlg)->count(), 3);

    struct Case {
        int row;
        QString expected;
    } cases[] = {
        {0, QStringLiteral("“Yard”：连接成功，画面大小 352x288。")},
        {1, QStringLiteral("“Shed”：连上了摄像头，但 5 秒内没有收到视频流。")},
        {2, QStringLiteral("“Both”：连接成功，画面大小 352x288。\n子码流：连接成功，画面大小 176x144。")},
    };
    for (const Case& c : cases) {
        List(dlg)->setCurrentRow(c.row);
        ASSERT_TRUE(test->isEnabled());
        // The event loop keeps running while the test waits for the camera.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        test->click();
        EXPECT_TRUE(result->text().startsWith(QStringLiteral("正在测试"))) << result->text().toStdString();
        EXPECT_FALSE(test->isEnabled());
        EXPECT_TRUE(testenv::WaitFor([&] { return test->isEnabled(); }, 60000));
        ticker.stop();
        EXPECT_EQ(result->text(), c.expected);
        EXPECT_GT(ticks, 1);
        ExpectNoSecrets(result->text());
    }
    for (const QString& row : Rows(dlg))
        ExpectNoSecrets(row);
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(NetCameraGroupTest, ClosingTheDialogDuringATestNeitherWaitsNorCrashes)
{
    loopback::Staller silent;
    const std::string hostPort = silent.Url("/").substr(7, silent.Url("/").size() - 8);
    ASSERT_TRUE(NetCameraList::Save(theSettings, {{"Shed", "rtsp://" + hostPort + "/live"}}));
    MessageBoxRecorder rec;
    {
        COptionsDlg dlg(nullptr, [] { return 1; });
        Button(dlg, CNetCameraGroup::kIdTest)->click();
        EXPECT_TRUE(dlg.findChild<CNetCameraGroup*>()->Testing());
        EXPECT_TRUE(testenv::WaitFor([&] { return silent.Accepted() > 0; }, 60000));
    }  // destroyed while the stream is still being waited for
    // A second dialog works as before.
    COptionsDlg dlg(nullptr, [] { return 1; });
    EXPECT_EQ(Rows(dlg), QStringList({"Shed — rtsp://" + QString::fromStdString(hostPort) + "/live"}));
}

// A result belongs to its camera: deleted (or changed), the camera's result goes, also when its
// test ends afterwards; the device count line follows the list.
TEST_F(NetCameraGroupTest, DeletedCamerasTestResultGoesAndTheCountFollows)
{
    testnet::MjpegServer camera(10, 352, 288);
    ASSERT_TRUE(camera.Start());
    ASSERT_TRUE(NetCameraList::Save(theSettings, {{"Yard", camera.Url()}, {"Gate", camera.Url() + "?gate"}}));
    MessageBoxRecorder rec;
    COptionsDlg dlg(nullptr, [] { return 3; });  // one USB camera and the two network cameras
    QLabel* info = Ctl<QLabel>(dlg, COptionsDlg::kIdDeviceInfo);
    EXPECT_EQ(info->text(), QStringLiteral("检测到您有3个视频设备（其中2个网络摄像头），请设置行列数："));
    QPushButton* test = Button(dlg, CNetCameraGroup::kIdTest);
    QLabel* result = Result(dlg);

    // A finished result, then its camera deleted.
    List(dlg)->setCurrentRow(0);
    test->click();
    ASSERT_TRUE(testenv::WaitFor([&] { return test->isEnabled(); }, 60000));
    ASSERT_TRUE(result->text().startsWith(QStringLiteral("“Yard”"))) << result->text().toStdString();
    List(dlg)->setCurrentRow(0);
    Button(dlg, CNetCameraGroup::kIdDelete)->click();
    EXPECT_EQ(Rows(dlg).size(), 1);
    EXPECT_TRUE(result->text().isEmpty()) << result->text().toStdString();
    EXPECT_EQ(info->text(), QStringLiteral("检测到您有2个视频设备（其中1个网络摄像头），请设置行列数："));

    // A test still running when its camera is deleted: its result never shows.
    List(dlg)->setCurrentRow(0);
    test->click();
    ASSERT_TRUE(result->text().startsWith(QStringLiteral("正在测试")));
    Button(dlg, CNetCameraGroup::kIdDelete)->click();
    EXPECT_TRUE(result->text().isEmpty());
    EXPECT_EQ(info->text(), QStringLiteral("检测到您有1个视频设备，请设置行列数："));
    ASSERT_TRUE(testenv::WaitFor([&] { return !dlg.findChild<CNetCameraGroup*>()->Testing(); }, 60000));
    testenv::Pump(300);
    EXPECT_TRUE(result->text().isEmpty()) << result->text().toStdString();
}
