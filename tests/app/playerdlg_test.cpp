// The recording player window: its listing of a prepared record folder, going to a typed time and
// showing the frame whose label says it, playing a file left without index, opening the folder,
// and deleting: never a file of the running run, others only after asking.
#include "AppTestSupport.h"
#include "app/FolderOpener.h"
#include "app/CommandIds.h"
#include "app/PlayerDlg.h"
#include "app/PlayerView.h"
#include "app/DayTimeline.h"
#include "app/WardexDlg.h"
#include "engine/CameraChannel.h"
#include "media/EventStore.h"
#include "options/MessageBoxRecorder.h"
#include "support/RecordingFixtures.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace fs = std::filesystem;

namespace {

const char* const kDay = "2014-03-01";

// A record folder as a user's would look: two closed recordings with time labels, one left
// without index by a crash, a photo, and things that are none of these.
struct PreparedFolder {
    std::string root;
    std::string day;
    time_t start = 0;     // of "09：05：07 #2.avi", 96 frames at 8 a second
    int64_t crashedFrames = 0;

    PreparedFolder()
    {
        root = testenv::MakeTempDir("player") + "/";
        day = root + kDay + "/";
        fs::create_directories(day);
        fs::create_directories(root + "2014-02-28");
        fs::create_directories(root + "notes");
        fs::create_directories(root + "2014-02-31");
        start = LocalTime(2014, 3, 1, 9, 5, 7);
        EXPECT_TRUE(recfix::WriteLabelledRecording(day + "09：05：07 #2.avi", start, 96, 8));
        EXPECT_TRUE(recfix::WriteLabelledRecording(day + "09：05：07 #1.avi", start, 40, 8));
        crashedFrames = recfix::RecordAndKill(day + "10：00：00 #1.avi", 24);
        for (const char* junk : {"09:05:07 #3.avi", "readme.txt", "09：05：07 #01.avi"})
            std::ofstream(day + junk) << "x";
        cv::Mat photo(240, 320, CV_8UC3, cv::Scalar(10, 200, 10));
        cv::imwrite(root + "[20140301090530]#1.jpg", photo);
        cv::imwrite(root + "[2014030109053]#1.jpg", photo);
    }
};

QStringList Rows(QTreeWidget* list, int column)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(column);
    return out;
}

QStringList Items(QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

template <class T> T* Find(QWidget& w, const char* name)
{
    T* child = w.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

bool ShowsFrame(const CPlayerDlg& dlg, int64_t frame)
{
    const DecoderState& s = dlg.Shown();
    return s.phase == DecoderState::Ready && s.position == frame && s.seekTarget < 0;
}

bool LengthsMeasured(QTreeWidget* list)
{
    for (const QString& t : Rows(list, 2))
        if (t == "……")
            return false;
    return true;
}

// Takes the URLs the player asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() : m_probe(g_fileManagerProbe)
    {
        QDesktopServices::setUrlHandler("file", this, "Open");
        g_fileManagerProbe = [] { return true; };  // this catcher is the file manager
    }
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler("file");
        g_fileManagerProbe = m_probe;
    }
    bool (*m_probe)();
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls << url; }
};

}  // namespace

TEST(PlayerDlg, ListsDaysRecordingsWithLengthsAndPhotos)
{
    PreparedFolder f;
    ASSERT_GE(f.crashedFrames, 24);
    CPlayerDlg dlg(f.root, {});
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "录像回放");
    auto* days = Find<QListWidget>(dlg, "dayList");
    auto* files = Find<QTreeWidget>(dlg, "fileList");
    auto* photos = Find<QListWidget>(dlg, "photoList");
    EXPECT_EQ(Items(days), (QStringList{"2014-03-01", "2014-02-28"}));
    EXPECT_EQ(days->currentRow(), 0);  // the newest day
    EXPECT_EQ(Rows(files, 0), (QStringList{"09:05:07", "09:05:07", "10:00:00"}));
    EXPECT_EQ(Rows(files, 1), (QStringList{"#1", "#2", "#1"}));
    ASSERT_TRUE(testenv::WaitFor([&] { return LengthsMeasured(files); }, 60000));
    const QString crashedLength = QString::fromStdString(FormatLength(f.crashedFrames / 8));
    EXPECT_EQ(Rows(files, 2), (QStringList{"0:05", "0:12", crashedLength}));
    EXPECT_EQ(Rows(files, 3), (QStringList{"", "", "未正常结束"}));
    EXPECT_EQ(Items(photos), (QStringList{"09:05:30  #1"}));
    EXPECT_EQ(Find<CPlayerView>(dlg, "picture")->Text(), "请在左侧选择录像文件");

    // A photo shows in the picture area.
    ASSERT_TRUE(dlg.SelectPhoto("[20140301090530]#1.jpg"));
    EXPECT_EQ(Find<CPlayerView>(dlg, "picture")->Image().size(), QSize(320, 240));

    // An empty day lists nothing; a refresh finds what was added meanwhile.
    ASSERT_TRUE(dlg.SelectDay("2014-02-28"));
    EXPECT_EQ(files->topLevelItemCount(), 0);
    EXPECT_EQ(photos->count(), 0);
    EXPECT_EQ(Find<CPlayerView>(dlg, "picture")->Text(), "这一天没有录像");
    fs::create_directories(f.root + "2014-03-05");
    ASSERT_TRUE(recfix::WriteLabelledRecording(f.root + "2014-03-05/07：00：00 #3.avi", 0, 16, 8));
    Find<QPushButton>(dlg, "refreshButton")->click();
    EXPECT_EQ(Items(days), (QStringList{"2014-03-05", "2014-03-01", "2014-02-28"}));
    EXPECT_EQ(days->currentItem()->text(), "2014-02-28");  // the selected day stays selected
}

TEST(PlayerDlg, GoesToATypedTimeAndShowsTheFrameWithThatLabel)
{
    PreparedFolder f;
    CPlayerDlg dlg(f.root, {});
    dlg.show();
    auto* files = Find<QTreeWidget>(dlg, "fileList");
    ASSERT_TRUE(testenv::WaitFor([&] { return LengthsMeasured(files); }, 60000));
    ASSERT_TRUE(dlg.SelectRecording("09：05：07 #2.avi"));
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 0); }));
    EXPECT_EQ(Find<QLabel>(dlg, "wallClock")->text(), "2014-03-01 09:05:07");
    EXPECT_EQ(Find<QLabel>(dlg, "positionText")->text(), "0:00 / 0:12");

    // Typed as a user would, with the input method's colon.
    Find<QLineEdit>(dlg, "gotoEdit")->setText("09：05：12");
    Find<QPushButton>(dlg, "gotoButton")->click();
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 40); }));
    const cv::Mat shown = dlg.Shown().image;
    cv::VideoCapture cap(f.day + "09：05：07 #2.avi", cv::CAP_FFMPEG);
    cap.set(cv::CAP_PROP_POS_FRAMES, 40);
    cv::Mat expected;
    ASSERT_TRUE(cap.read(expected));
    EXPECT_TRUE(recfix::SameImage(shown, expected));
    EXPECT_EQ(recfix::ReadLabelTime(shown, f.start + 5), f.start + 5);  // its label says 09:05:12
    EXPECT_EQ(dlg.WallClockText(), "2014-03-01 09:05:12");
    EXPECT_EQ(Find<QLabel>(dlg, "wallClock")->text(), "2014-03-01 09:05:12");
    EXPECT_EQ(Find<QSlider>(dlg, "positionSlider")->value(), 40);
    EXPECT_EQ(Find<CPlayerView>(dlg, "picture")->Image().size(), QSize(320, 240));

    // The frame shown is exactly the first with that label.
    Find<QPushButton>(dlg, "prevFrameButton")->click();
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 39); }));
    EXPECT_EQ(recfix::ReadLabelTime(dlg.Shown().image, f.start + 5), f.start + 4);
    EXPECT_EQ(dlg.WallClockText(), "2014-03-01 09:05:11");
    Find<QPushButton>(dlg, "nextFrameButton")->click();
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 40); }));

    // A time the recording does not hold, with no other recording of that camera holding it.
    EXPECT_FALSE(dlg.GoToTime("09:05:21"));
    EXPECT_EQ(dlg.StatusText(), "没有这个时间的录像：09:05:21");
    EXPECT_FALSE(dlg.GoToTime("9 点"));
    EXPECT_EQ(dlg.StatusText(), "请输入要跳转到的时间，如 14:32 或 14:32:10");
    EXPECT_EQ(dlg.Shown().position, 40);

    // Camera 1's other recording holds 10:00:02: the player goes there.
    ASSERT_TRUE(dlg.SelectRecording("09：05：07 #1.avi"));
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 0); }));
    ASSERT_TRUE(dlg.GoToTime("10:00:02"));
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 16); }));
    ASSERT_NE(dlg.CurrentRecording(), nullptr);
    EXPECT_EQ(dlg.CurrentRecording()->name, "10：00：00 #1.avi");
    EXPECT_EQ(dlg.WallClockText(), "2014-03-01 10:00:02");

    // The slider seeks; play and pause.
    Find<QSlider>(dlg, "positionSlider")->setValue(4);
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 4); }));
    Find<QComboBox>(dlg, "speedCombo")->setCurrentIndex(1);
    Find<QPushButton>(dlg, "playButton")->click();
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.Shown().playing && dlg.Shown().position > 8; }));
    EXPECT_EQ(dlg.Shown().speed, 2);
    EXPECT_EQ(Find<QPushButton>(dlg, "playButton")->text(), "暂停");
    Find<QPushButton>(dlg, "playButton")->click();
    ASSERT_TRUE(testenv::WaitFor([&] { return !dlg.Shown().playing; }));
    EXPECT_EQ(Find<QPushButton>(dlg, "playButton")->text(), "播放");
}

TEST(PlayerDlg, PlaysARecordingLeftWithoutIndexToItsEnd)
{
    PreparedFolder f;
    ASSERT_GE(f.crashedFrames, 24);
    CPlayerDlg dlg(f.root, {});
    dlg.show();
    ASSERT_TRUE(dlg.SelectRecording("10：00：00 #1.avi"));
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 0); }));
    EXPECT_FALSE(dlg.Shown().info.closed);
    EXPECT_EQ(dlg.Shown().info.frames, f.crashedFrames);
    Find<QComboBox>(dlg, "speedCombo")->setCurrentIndex(2);
    Find<QPushButton>(dlg, "playButton")->click();
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.Shown().atEnd; }, 60000));
    EXPECT_EQ(dlg.Shown().position, f.crashedFrames - 1);
    EXPECT_EQ(dlg.StatusText(), "已播放到录像末尾");
    const std::vector<cv::Mat> all = recfix::ReadAllFrames(f.day + "10：00：00 #1.avi");
    ASSERT_GE(static_cast<int64_t>(all.size()), f.crashedFrames);
    EXPECT_TRUE(recfix::SameImage(dlg.Shown().image, all[static_cast<size_t>(f.crashedFrames - 1)]));
    // Back to a frame in the middle: read again from the start.
    dlg.SeekFrame(7);
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 7); }));
    EXPECT_TRUE(recfix::SameImage(dlg.Shown().image, all[7]));
    EXPECT_EQ(dlg.WallClockText(), "2014-03-01 10:00:00");
}

TEST(PlayerDlg, OpensTheFolderOfTheSelectedFile)
{
    PreparedFolder f;
    UrlCatcher catcher;
    CPlayerDlg dlg(f.root, {});
    ASSERT_TRUE(dlg.SelectRecording("09：05：07 #2.avi"));
    Find<QPushButton>(dlg, "openFolderButton")->click();
    ASSERT_TRUE(dlg.SelectPhoto("[20140301090530]#1.jpg"));
    Find<QPushButton>(dlg, "openFolderButton")->click();
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(f.day)));
    EXPECT_EQ(catcher.urls[1], QUrl::fromLocalFile(QString::fromStdString(f.root)));
}

TEST(PlayerDlg, FromTheMainWindowRefusesToDeleteAFileOfTheRunningRun)
{
    apptest::CleanProfile(3);  // the third demo camera's picture changes all the time: its file grows fast
    const std::string folder = testenv::MakeTempDir("rec") + "/";
    {
        QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
        s.setValue("main/savepath", QString::fromStdString(folder));
        s.sync();
        theSettings.Load();
    }
    CWardexDlg main({"wardex"});
    main.OnInitDialog();
    main.show();
    ASSERT_TRUE(testenv::WaitFor([&] {
        return main.m_bIdle == 0 && g_channels.size() == 3 && g_channels[2]->framesWritten.load() > 0;
    }, 60000));
    const std::string running = g_channels[2]->fileName;
    const std::string dayFolder = running.substr(0, running.rfind('/') + 1);
    const std::string old = dayFolder + "00：00：01 #5.avi";
    ASSERT_TRUE(recfix::WriteLabelledRecording(old, 0, 16, 8));
    // A recording of the program (in the folder's catalogue) with an event, and a look-alike that
    // the program did not write.
    const std::string oldEntry = old.substr(folder.size());
    const std::string stranger = dayFolder + "00：00：02 #5.avi";
    ASSERT_TRUE(recfix::WriteLabelledRecording(stranger, 0, 16, 8));
    {
        const auto store = EventStore::Open(folder);
        ASSERT_TRUE(store && store->EnterFile(oldEntry));
        EventRecord e;
        e.camera = 5;
        e.startMs = 1000;
        e.recording = oldEntry;
        e.thumbnail = {0xFF, 0xD8, 0xFF, 0xD9};
        ASSERT_GT(store->Add(e), 0);
    }

    // The command of the menu and of the toolbar button.
    ASSERT_NE(main.MenuAction(ID_PLAYBACK), nullptr);
    EXPECT_EQ(main.MenuAction(ID_PLAYBACK)->text(), "录像回放");
    ASSERT_NE(main.ToolAction(ID_PLAYBACK), nullptr);
    main.ToolAction(ID_PLAYBACK)->trigger();
    CPlayerDlg* dlg = CPlayerDlg::Instance();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->RecordFolder(), folder);
    main.OnCommand(ID_PLAYBACK);  // a second time: the same window
    EXPECT_EQ(CPlayerDlg::Instance(), dlg);

    const std::string runningName = running.substr(running.rfind('/') + 1);
    ASSERT_TRUE(dlg->SelectRecording(runningName));
    auto* files = Find<QTreeWidget>(*dlg, "fileList");
    EXPECT_EQ(files->currentItem()->text(3), "正在录像");
    // It plays as far as it is written.
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg->Shown().phase == DecoderState::Ready; }, 60000));
    EXPECT_TRUE(dlg->Shown().beingWritten);

    // Another file of the run grows too: its length follows without a refresh.
    const QString otherPath = QString::fromStdString(g_channels[0]->fileName);
    auto otherLength = [&]() -> QString {
        for (int i = 0; i < files->topLevelItemCount(); ++i)
            if (files->topLevelItem(i)->toolTip(0) == otherPath)
                return files->topLevelItem(i)->text(2);
        return QString();
    };
    ASSERT_TRUE(testenv::WaitFor([&] { return !otherLength().isEmpty() && otherLength() != "……"; }, 60000));
    const QString firstLength = otherLength();
    EXPECT_TRUE(testenv::WaitFor([&] { return otherLength() != firstLength; }, 60000)) << firstLength.toStdString();

    MessageBoxRecorder boxes;
    Find<QPushButton>(*dlg, "deleteButton")->click();
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(boxes.calls[0].text.startsWith("这个录像正在录制中，不能删除")) << boxes.calls[0].text.toStdString();
    EXPECT_TRUE(fs::exists(running));

    // Another recording: deleted only when the user says yes.
    ASSERT_TRUE(dlg->SelectRecording("00：00：01 #5.avi"));
    boxes.answers = {QMessageBox::No};
    Find<QPushButton>(*dlg, "deleteButton")->click();
    ASSERT_EQ(boxes.calls.size(), 2u);
    EXPECT_EQ(boxes.calls[1].icon, QMessageBox::Question);
    EXPECT_EQ(boxes.calls[1].defaultButton, QMessageBox::No);
    EXPECT_TRUE(fs::exists(old));
    boxes.answers = {QMessageBox::Yes};
    Find<QPushButton>(*dlg, "deleteButton")->click();
    EXPECT_EQ(boxes.calls.size(), 3u);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(dlg->StatusText().startsWith("已删除录像："));
    {
        // Its events and its catalogue entry went with it.
        const auto store = EventStore::Open(folder);
        for (const EventRecord& e : store->Between(0, INT64_MAX))
            EXPECT_NE(e.recording, oldEntry);
        EXPECT_FALSE(store->IsOwnFile(oldEntry));
    }
    // A file the program did not write is never deleted, whatever its name.
    ASSERT_TRUE(dlg->SelectRecording("00：00：02 #5.avi"));
    boxes.answers = {QMessageBox::Yes};
    Find<QPushButton>(*dlg, "deleteButton")->click();
    ASSERT_EQ(boxes.calls.size(), 5u);
    EXPECT_EQ(boxes.calls[4].icon, QMessageBox::Warning);
    EXPECT_TRUE(boxes.calls[4].text.startsWith("这个文件不是 Wardex 录制的，不删除")) << boxes.calls[4].text.toStdString();
    EXPECT_TRUE(fs::exists(stranger));

    // After the run its file is no longer marked, is measured whole, and may go too.
    main.OnCommand(ID_STOP);
    ASSERT_TRUE(testenv::WaitFor([&] { return main.m_bIdle == 1 && !main.LauncherRunning(); }, 60000));
    auto rowOf = [&](const std::string& path) -> QTreeWidgetItem* {
        for (int i = 0; i < files->topLevelItemCount(); ++i)
            if (files->topLevelItem(i)->toolTip(0) == QString::fromStdString(path))
                return files->topLevelItem(i);
        return nullptr;
    };
    ASSERT_NE(rowOf(running), nullptr);
    ASSERT_TRUE(testenv::WaitFor([&] {
        AviInfo info;
        return rowOf(running)->text(3).isEmpty() && ReadAviInfo(running, info) && info.closed &&
               rowOf(running)->text(2) == QString::fromStdString(FormatLength(FrameSecond(info.frames, {info.rate, info.scale})));
    }, 20000)) << rowOf(running)->text(2).toStdString() << " " << rowOf(running)->text(3).toStdString();
    ASSERT_TRUE(dlg->SelectRecording(runningName));
    boxes.answers = {QMessageBox::Yes};
    Find<QPushButton>(*dlg, "deleteButton")->click();
    EXPECT_EQ(boxes.calls.size(), 6u);
    EXPECT_FALSE(fs::exists(running));
    main.OnCommand(ID_EXIT);
    EXPECT_TRUE(main.Ended());
}


TEST(PlayerDlg, EventListFiltersByKindAndCameraAndAClickOrKeyPlaysTheEventsPicture)
{
    PreparedFolder f;
    const std::string c1 = std::string(kDay) + "/09：05：07 #1.avi", c2 = std::string(kDay) + "/09：05：07 #2.avi";
    {
        auto store = EventStore::Open(f.root);
        ASSERT_TRUE(store);
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", cv::Mat(60, 80, CV_8UC3, cv::Scalar(0, 0, 255)), jpeg);
        auto add = [&](int camera, const char* name, EventKind kind, int seconds, const std::string& rec) {
            EventRecord e;
            e.camera = camera;
            e.cameraName = name;
            e.kind = kind;
            e.startMs = (f.start + seconds) * 1000LL;
            e.endMs = e.startMs + 1500;
            e.recording = rec;
            e.thumbnail = jpeg;
            ASSERT_GT(store->Add(e), 0);
        };
        add(1, "门口", EventKind::Motion, 2, c1);
        add(2, "后门", EventKind::Motion, 5, c2);
        add(2, "后门", EventKind::Person, 6, c2);
        add(2, "后门", EventKind::Face, 7, c2);
        add(1, "门口", EventKind::Person, 4, c1);
        add(2, "后门", EventKind::Motion, -86400, c2);  // the day before: not listed
    }
    CPlayerDlg dlg(f.root, {});
    dlg.show();
    ASSERT_TRUE(testenv::WaitFor([&] { return LengthsMeasured(Find<QTreeWidget>(dlg, "fileList")); }, 60000));
    auto* list = Find<QTreeWidget>(dlg, "eventList");
    // Time, camera and kind in columns of their own.
    EXPECT_EQ(Rows(list, 0), QStringList({"09:05:09", "09:05:11", "09:05:12", "09:05:13", "09:05:14"}));
    EXPECT_EQ(Rows(list, 1), QStringList({"#1 门口", "#1 门口", "#2 后门", "#2 后门", "#2 后门"}));
    EXPECT_EQ(Rows(list, 2), QStringList({"移动", "人形", "移动", "人形", "人脸"}));
    EXPECT_FALSE(list->topLevelItem(0)->icon(0).isNull());  // its picture
    EXPECT_FALSE(list->topLevelItem(0)->icon(2).isNull());  // the mark of its kind

    // Filtered by kind, and the timeline's marks with the list; then by camera.
    auto* kind = Find<QComboBox>(dlg, "eventKindFilter");
    EXPECT_EQ(kind->count(), 4);  // every kind, and each of the three
    auto marks = [&] {
        QStringList out;
        for (const TimelineRow& r : dlg.Timeline()->Rows())
            for (const EventRecord& e : r.events)
                out << QString("%1 %2").arg(e.camera).arg(EventKindName(e.kind));
        return out;
    };
    EXPECT_EQ(marks().size(), 5);
    struct Case {
        const char* kind;
        QStringList times, marks;
    } cases[] = {
        {"人形", {"09:05:11", "09:05:13"}, {"1 人形", "2 人形"}},
        {"人脸", {"09:05:14"}, {"2 人脸"}},
        {"移动", {"09:05:09", "09:05:12"}, {"1 移动", "2 移动"}},
    };
    for (const Case& c : cases) {
        kind->setCurrentIndex(kind->findText(c.kind));
        EXPECT_EQ(Rows(list, 0), c.times) << c.kind;
        EXPECT_EQ(marks(), c.marks) << c.kind;
    }
    kind->setCurrentIndex(0);
    EXPECT_EQ(list->topLevelItemCount(), 5);
    auto* camera = Find<QComboBox>(dlg, "eventCameraFilter");
    camera->setCurrentIndex(camera->findText("#1 门口"));
    EXPECT_EQ(Rows(list, 0), QStringList({"09:05:09", "09:05:11"}));
    EXPECT_EQ(marks(), QStringList({"1 移动", "1 人形"}));
    camera->setCurrentIndex(0);

    // A click plays the picture where the event began: camera 1's recording at 09:05:09.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 16); }));
    EXPECT_EQ(dlg.CurrentRecording()->name, "09：05：07 #1.avi");
    EXPECT_EQ(recfix::ReadLabelTime(dlg.Shown().image, f.start + 2), f.start + 2);
    // The next event's key: camera 1's person at 09:05:11; and back.
    QTest::keyClick(&dlg, Qt::Key_BracketRight);
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 32); }));
    EXPECT_EQ(dlg.CurrentRecording()->name, "09：05：07 #1.avi");
    QTest::keyClick(&dlg, Qt::Key_BracketRight);
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 40); }));
    EXPECT_EQ(dlg.CurrentRecording()->name, "09：05：07 #2.avi");
    QTest::keyClick(&dlg, Qt::Key_BracketLeft);
    QTest::keyClick(&dlg, Qt::Key_BracketLeft);
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 16); }));

    // An event of the running recording shows up in the list as it is stored.
    EventStore::Open(f.root)->Add([&] {
        EventRecord e;
        e.camera = 1;
        e.startMs = (f.start + 3) * 1000LL;
        e.recording = c1;
        return e;
    }());
    // The day shown is long over, so its list is read again with the folder (a day not over yet
    // is read again every CPlayerEvents::kRefreshMs).
    dlg.Refresh();
    ASSERT_TRUE(testenv::WaitFor([&] { return list->topLevelItemCount() == 6; }, 10000));
}

TEST(PlayerDlg, AClickOnTheSliderGoesToThePlaceClicked)
{
    PreparedFolder f;
    CPlayerDlg dlg(f.root, {});
    dlg.resize(1060, 680);
    dlg.show();
    ASSERT_TRUE(testenv::WaitFor([&] { return LengthsMeasured(Find<QTreeWidget>(dlg, "fileList")); }, 60000));
    ASSERT_TRUE(dlg.SelectRecording("09：05：07 #2.avi"));
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 0); }));
    auto* slider = Find<QSlider>(dlg, "positionSlider");
    ASSERT_EQ(slider->maximum(), 95);
    // Three quarters along: about frame 71, not a page of 80 frames (10 s) from the start.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, slider->height() / 2));
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.Shown().phase == DecoderState::Ready && dlg.Shown().seekTarget < 0 &&
                                              dlg.Shown().position > 0; }));
    EXPECT_NEAR(double(dlg.Shown().position), 71, 6);
}

#include "playerdlg_test.moc"

TEST(PlayerDlg, DeletesAPhotoAfterAsking)
{
    PreparedFolder f;
    ASSERT_TRUE(EventStore::Open(f.root)->EnterFile("[20140301090530]#1.jpg"));  // a photo the program took
    MessageBoxRecorder boxes;
    CPlayerDlg dlg(f.root, {});
    auto* photos = Find<QListWidget>(dlg, "photoList");
    const std::string photo = f.root + "[20140301090530]#1.jpg";
    ASSERT_TRUE(dlg.SelectPhoto("[20140301090530]#1.jpg"));
    boxes.answers = {QMessageBox::No};
    Find<QPushButton>(dlg, "deletePhotoButton")->click();
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].icon, QMessageBox::Question);
    EXPECT_TRUE(fs::exists(photo));
    boxes.answers = {QMessageBox::Yes};
    Find<QPushButton>(dlg, "deletePhotoButton")->click();
    EXPECT_FALSE(fs::exists(photo));
    EXPECT_EQ(photos->count(), 0);
    EXPECT_TRUE(dlg.StatusText().startsWith("已删除照片：")) << dlg.StatusText().toStdString();
    EXPECT_TRUE(fs::exists(f.root + "[2014030109053]#1.jpg"));  // not one of the program's names: left alone
    // Nothing selected: it says so.
    Find<QPushButton>(dlg, "deletePhotoButton")->click();
    EXPECT_EQ(dlg.StatusText(), "请先在列表中选择要删除的照片");
}
