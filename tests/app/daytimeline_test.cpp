// The player's day timeline: where a click leads (into a recording, to the next one, nowhere),
// the labelled hours, the view it opens on and how it follows the moment on screen, and in the
// player on real recordings and an event database: a click on an event mark plays that picture
// and selects the event in the list, a click on a bar shows the frame of that moment, a click in a
// gap goes to the next recording, the rows carry the cameras' names, the marks show and filter by
// their kind, the wheel keeps the moment on screen in view and 刷新 keeps the view, and the
// events of a day still being recorded come in while the player is open.
#include "AppTestSupport.h"
#include "app/DayTimeline.h"
#include "app/PlayerDlg.h"
#include "media/EventStore.h"
#include "media/PlaybackClock.h"
#include "support/RecordingFixtures.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace fs = std::filesystem;

namespace {

TimelineRow RowOf(std::vector<std::pair<int64_t, int64_t>> spans)
{
    TimelineRow row;
    for (size_t i = 0; i < spans.size(); ++i)
        row.recordings.push_back({spans[i].first, spans[i].second, i + 10});
    return row;
}

bool ShowsFrame(const CPlayerDlg& dlg, int64_t frame)
{
    const DecoderState& s = dlg.Shown();
    return s.phase == DecoderState::Ready && s.position == frame && s.seekTarget < 0;
}

// Clicks the timeline at a moment in a camera's row.
void ClickAt(CDayTimeline* t, int camera, int64_t ms)
{
    int row = 0;
    while (row < int(t->Rows().size()) && t->Rows()[size_t(row)].camera != camera)
        ++row;
    ASSERT_LT(row, int(t->Rows().size())) << "no row for camera " << camera;
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(t->XOfMs(ms), t->RowRect(row).center().y()));
}

}  // namespace

TEST(DayTimeline, AClickLeadsIntoARecordingToTheNextOneOrNowhere)
{
    // Recordings 100-200 and 500-600 (index 10 and 11).
    const TimelineRow row = RowOf({{100, 200}, {500, 600}});
    struct Case {
        int64_t ms, slack;
        TimelineTarget::Kind kind;
        size_t recording;
        int64_t shown;
    } cases[] = {
        {150, 0, TimelineTarget::Inside, 10, 150},
        {100, 0, TimelineTarget::Inside, 10, 100},
        {200, 0, TimelineTarget::NextRecording, 11, 500},   // a recording's end is not in it
        {203, 5, TimelineTarget::Inside, 10, 199},          // but a click just past its bar is
        {97, 5, TimelineTarget::Inside, 10, 100},
        {10, 5, TimelineTarget::NextRecording, 10, 100},    // before the first
        {300, 5, TimelineTarget::NextRecording, 11, 500},   // in the gap
        {600, 0, TimelineTarget::Nothing, 0, 0},            // after the last
    };
    for (const Case& c : cases) {
        const TimelineTarget t = ResolveTimelineClick(row, c.ms, c.slack);
        EXPECT_EQ(t.kind, c.kind) << c.ms;
        if (t.kind == TimelineTarget::Nothing)
            continue;
        EXPECT_EQ(t.recording, c.recording) << c.ms;
        EXPECT_EQ(t.ms, c.shown) << c.ms;
    }
    // A recording not measured yet (end == start) still holds its first moment.
    const TimelineTarget fresh = ResolveTimelineClick(RowOf({{100, 100}}), 100, 0);
    EXPECT_EQ(fresh.kind, TimelineTarget::Inside);
}

TEST(DayTimeline, HourLabelsStayApart)
{
    constexpr int64_t hour = 3600 * 1000;
    struct Case {
        int64_t span;
        int width, gap;
        int64_t step;
    } cases[] = {
        {24 * hour, 620, 45, 2 * hour},  // a whole day at the player's size: every second hour
        {24 * hour, 1400, 45, hour},
        {10 * 60 * 1000, 600, 45, 60 * 1000},
        {2 * hour, 600, 45, 10 * 60 * 1000},
        {2 * hour, 600, 60, 15 * 60 * 1000},
        {24 * hour, 50, 45, 24 * hour},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimelineTickStep(c.span, c.width, c.gap), c.step) << c.span << " " << c.width;
}

TEST(DayTimeline, ClicksInThePlayerGoToEventsMomentsAndTheNextRecording)
{
    apptest::CleanProfile();
    theSettings.ReplaceSection("cameranames", {{"1", "门口"}});
    const std::string root = testenv::MakeTempDir("timeline") + "/", day = root + "2014-03-01/";
    fs::create_directories(day);
    const time_t start = LocalTime(2014, 3, 1, 9, 5, 7);
    // Camera 1: 09:05:07 for 5 s and 09:05:30 for 3 s; camera 2: 09:05:07 for 12 s.
    ASSERT_TRUE(recfix::WriteLabelledRecording(day + "09：05：07 #1.avi", start, 40, 8));
    ASSERT_TRUE(recfix::WriteLabelledRecording(day + "09：05：30 #1.avi", start + 23, 24, 8));
    ASSERT_TRUE(recfix::WriteLabelledRecording(day + "09：05：07 #2.avi", start, 96, 8));
    {
        auto store = EventStore::Open(root);
        ASSERT_TRUE(store);
        auto add = [&](int camera, const char* name, EventKind kind, int seconds, const char* rec) {
            EventRecord e;
            e.camera = camera;
            e.cameraName = name;
            e.kind = kind;
            e.startMs = (start + seconds) * 1000LL;
            e.endMs = e.startMs + 2000;
            e.recording = std::string("2014-03-01/") + rec;
            ASSERT_GT(store->Add(e), 0);
        };
        add(1, "门口", EventKind::Motion, 24, "09：05：30 #1.avi");
        add(2, "后门", EventKind::Face, 7, "09：05：07 #2.avi");
    }
    CPlayerDlg dlg(root, {});
    dlg.resize(1060, 680);
    dlg.show();
    CDayTimeline* t = dlg.Timeline();
    ASSERT_TRUE(t->isVisible());
    // Every camera of the day in a row of its own, named: the profile's name, else its events'.
    ASSERT_EQ(t->Rows().size(), 2u);
    EXPECT_EQ(t->Rows()[0].label, "#1 门口");
    EXPECT_EQ(t->Rows()[1].label, "#2 后门");
    auto* files = dlg.findChild<QTreeWidget*>("fileList");
    EXPECT_EQ(files->topLevelItem(0)->text(1), "#1 门口");
    EXPECT_EQ(files->topLevelItem(1)->text(1), "#2 后门");
    // Opened on the day's recordings (09:05:07 to 09:05:33), not on the whole day.
    EXPECT_TRUE(t->FitsRecordings());
    EXPECT_EQ(t->VisibleFrom(), LocalTime(2014, 3, 1, 9, 0, 0) * 1000LL);
    EXPECT_EQ(t->VisibleTo(), LocalTime(2014, 3, 1, 9, 10, 0) * 1000LL);
    // The bars get their lengths as the recordings are measured.
    ASSERT_TRUE(testenv::WaitFor([&] {
        const auto& r = t->Rows()[0].recordings;
        return r.size() == 2 && r[0].endMs == (start + 5) * 1000LL && r[1].endMs == (start + 26) * 1000LL;
    }, 60000));
    ASSERT_EQ(t->Rows()[1].events.size(), 1u);
    EXPECT_EQ(t->Rows()[1].events[0].kind, EventKind::Face);

    // Ten minutes around the recordings: about a second a pixel.
    t->SetVisibleRange((start - 300) * 1000LL, (start + 300) * 1000LL);
    EXPECT_FALSE(t->FitsRecordings());

    // A click on the face mark plays the picture where it began: camera 2's recording at 09:05:14.
    ClickAt(t, 2, (start + 7) * 1000LL);
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, 56); }));
    EXPECT_EQ(dlg.CurrentRecording()->name, "09：05：07 #2.avi");
    EXPECT_EQ(recfix::ReadLabelTime(dlg.Shown().image, start + 7), start + 7);
    EXPECT_EQ(t->PositionCamera(), 2);
    EXPECT_EQ(t->PositionMs(), (start + 7) * 1000LL);

    // A click on camera 1's first bar shows the frame of the moment clicked.
    const int x = t->XOfMs((start + 3) * 1000LL + 500);
    ClickAt(t, 1, (start + 3) * 1000LL + 500);
    const int64_t clicked = t->MsOfX(x);
    ASSERT_GE(clicked, start * 1000LL);
    ASSERT_LT(clicked, (start + 5) * 1000LL);
    const int64_t frame = FirstFrameAtOrAfterMs(clicked - start * 1000LL, {8, 1});
    ASSERT_TRUE(testenv::WaitFor([&] { return ShowsFrame(dlg, frame); }));
    EXPECT_EQ(dlg.CurrentRecording()->name, "09：05：07 #1.avi");
    EXPECT_EQ(recfix::ReadLabelTime(dlg.Shown().image, start + frame / 8), start + frame / 8);
    EXPECT_EQ(dlg.StatusText(), "");

    // A click in camera 1's gap goes to the start of its next recording, and says so.
    ClickAt(t, 1, (start + 15) * 1000LL);
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.CurrentRecording()->name == "09：05：30 #1.avi" && ShowsFrame(dlg, 0); }));
    EXPECT_EQ(recfix::ReadLabelTime(dlg.Shown().image, start + 23), start + 23);
    EXPECT_TRUE(dlg.StatusText().startsWith("这个时间没有录像，已跳到下一段录像的开始：#1 门口 09:05:30"))
        << dlg.StatusText().toStdString();

    // After camera 1's last recording there is nothing: it says so and stays where it is.
    ClickAt(t, 1, (start + 120) * 1000LL);
    EXPECT_TRUE(dlg.StatusText().startsWith("这个时间以后这一天没有这个摄像头的录像：#1 门口"))
        << dlg.StatusText().toStdString();
    EXPECT_EQ(dlg.CurrentRecording()->name, "09：05：30 #1.avi");

    // The wheel zooms around the pointer, which keeps its moment: out, in again (never below ten
    // minutes), and out to the whole day at most.
    const QPointF at(t->XOfMs((start + 100) * 1000LL), t->RowRect(0).center().y());
    const int64_t under = t->MsOfX(int(at.x()));
    auto wheel = [&](int notches) {
        QWheelEvent w(at, t->mapToGlobal(at), {}, QPoint(0, 120 * notches), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(t, &w);
    };
    wheel(-1);
    EXPECT_EQ(t->VisibleTo() - t->VisibleFrom(), 20 * 60 * 1000LL);
    EXPECT_NEAR(double(t->MsOfX(int(at.x()))), double(under), 3000);
    wheel(1);
    wheel(1);
    EXPECT_EQ(t->VisibleTo() - t->VisibleFrom(), CDayTimeline::kMinSpanMs);
    EXPECT_NEAR(double(t->MsOfX(int(at.x()))), double(under), 3000);
    for (int i = 0; i < 12; ++i)
        wheel(-1);
    EXPECT_EQ(t->VisibleTo() - t->VisibleFrom(), 24 * 3600 * 1000LL);
}

TEST(DayTimeline, EventsOfTodayComeInWhileThePlayerIsOpen)
{
    apptest::CleanProfile();
    const std::string root = testenv::MakeTempDir("timeline-live") + "/";
    // A recording begun ten minutes ago (or at midnight, the same day): its name gives its start.
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    const time_t begun = std::max(now - 600, LocalTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, 0, 0));
    const std::string dayName = FormatTime("%Y-%m-%d", now), name = FormatTime("%H：%M：%S", begun) + " #3.avi";
    fs::create_directories(root + dayName);
    ASSERT_TRUE(recfix::WriteLabelledRecording(root + dayName + "/" + name, begun, 16, 8));
    // The run still writes the recording: its bar reaches up to now.
    const std::string path = root + dayName + "/" + name;
    CPlayerDlg dlg(root, [path] { return std::vector<std::string>{path}; });
    dlg.show();
    CDayTimeline* t = dlg.Timeline();
    ASSERT_EQ(t->Rows().size(), 1u);
    ASSERT_EQ(t->Rows()[0].recordings.size(), 1u);
    EXPECT_GE(t->Rows()[0].recordings[0].endMs, QDateTime::currentMSecsSinceEpoch() - 3000);
    EXPECT_TRUE(t->Rows()[0].events.empty());
    EXPECT_EQ(t->Rows()[0].label, "#3");  // a camera with no name known
    EventRecord e;
    e.camera = 3;
    e.cameraName = "车库";
    e.startMs = int64_t(now) * 1000 + 500;
    e.recording = dayName + "/" + name;
    ASSERT_GT(EventStore::Open(root)->Add(e), 0);
    // Read again every CPlayerEvents::kRefreshMs while the day is not over.
    ASSERT_TRUE(testenv::WaitFor([&] { return t->Rows()[0].events.size() == 1; }, 20000));
    EXPECT_EQ(t->Rows()[0].label, "#3 车库");
}

TEST(DayTimeline, TheViewFitsTheDaysRecordings)
{
    const int64_t day = LocalTime(2014, 3, 1, 0, 0, 0) * 1000LL, end = day + 86400 * 1000LL;
    auto at = [day](int h, int m, int s = 0) { return day + ((h * 60 + m) * 60 + s) * 1000LL; };
    auto recordings = [](std::vector<std::pair<int64_t, int64_t>> spans) {
        TimelineRow row = RowOf(std::move(spans));
        return std::vector<TimelineRow>{row};
    };
    struct Case {
        const char* what;
        std::vector<TimelineRow> rows;
        int64_t from, to;
    } cases[] = {
        {"nothing: the whole day", {}, day, end},
        {"ten minutes: 5-minute steps", recordings({{at(9, 5, 7), at(9, 15, 7)}}), at(9, 0), at(9, 20)},
        {"a few seconds: ten minutes", recordings({{at(9, 5, 7), at(9, 5, 33)}}), at(9, 0), at(9, 10)},
        {"not measured yet", recordings({{at(9, 5, 7), at(9, 5, 7)}}), at(9, 0), at(9, 10)},
        {"four hours: 15-minute steps", recordings({{at(8, 0), at(10, 0)}, {at(11, 0), at(12, 0)}}), at(7, 30), at(12, 30)},
        {"ten hours: whole hours", recordings({{at(8, 0), at(18, 0)}}), at(7, 0), at(19, 0)},
        {"at midnight: within the day", recordings({{at(23, 58), at(23, 59, 30)}}), at(23, 50), end},
        {"just after midnight", recordings({{at(0, 0, 5), at(0, 1)}}), day, at(0, 10)},
    };
    for (const Case& c : cases) {
        const auto [from, to] = TimelineFitRange(c.rows, day, end, CDayTimeline::kMinSpanMs);
        EXPECT_EQ(from, c.from) << c.what;
        EXPECT_EQ(to, c.to) << c.what;
    }
    // Events count as much as recordings, in any row.
    std::vector<TimelineRow> rows = recordings({{at(9, 5), at(9, 6)}});
    rows.push_back(TimelineRow());
    EventRecord e;
    e.startMs = at(9, 40);
    e.endMs = at(9, 41);
    rows.back().events.push_back(e);
    const auto [from, to] = TimelineFitRange(rows, day, end, CDayTimeline::kMinSpanMs);
    EXPECT_EQ(from, at(9, 0));
    EXPECT_EQ(to, at(9, 45));
}

TEST(DayTimeline, TheViewFollowsTheMomentOnScreenAndAReadingOfTheSameDayKeepsIt)
{
    const int64_t day = LocalTime(2014, 3, 1, 0, 0, 0) * 1000LL, end = day + 86400 * 1000LL;
    auto at = [day](int h, int m, int s = 0) { return day + ((h * 60 + m) * 60 + s) * 1000LL; };
    CDayTimeline t;
    t.resize(800, 100);
    t.SetDay(day, end);
    t.SetRows({RowOf({{at(9, 0), at(11, 0)}})});
    ASSERT_TRUE(t.FitsRecordings());
    EXPECT_EQ(t.VisibleFrom(), at(8, 45));
    t.SetVisibleRange(at(9, 0), at(9, 10));
    EXPECT_FALSE(t.FitsRecordings());
    // Playing on past the right edge brings the view along, its width kept.
    t.SetPosition(1, at(9, 9, 59));
    EXPECT_EQ(t.VisibleFrom(), at(9, 0));
    t.SetPosition(1, at(9, 10, 1));
    EXPECT_LE(t.VisibleFrom(), at(9, 10, 1));
    EXPECT_GT(t.VisibleTo(), at(9, 10, 1));
    EXPECT_EQ(t.VisibleTo() - t.VisibleFrom(), CDayTimeline::kMinSpanMs);
    // Moved away from it by hand (Shift and the wheel), the view stays while it plays on...
    for (int i = 0; i < 12; ++i) {
        QWheelEvent w(QPointF(400, 50), t.mapToGlobal(QPointF(400, 50)), {}, QPoint(0, -120), Qt::NoButton,
                      Qt::ShiftModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&t, &w);
    }
    const int64_t from = t.VisibleFrom();
    ASSERT_GT(from, at(9, 10, 2));
    t.SetPosition(1, at(9, 10, 2));
    EXPECT_EQ(t.VisibleFrom(), from);
    // ... but going elsewhere (another camera, or a jump) brings it back.
    t.SetPosition(2, at(9, 10, 2));
    EXPECT_LE(t.VisibleFrom(), at(9, 10, 2));
    EXPECT_GT(t.VisibleTo(), at(9, 10, 2));
    t.SetPosition(2, at(10, 30));
    EXPECT_LE(t.VisibleFrom(), at(10, 30));
    EXPECT_GT(t.VisibleTo(), at(10, 30));
    // The same day read again keeps the view; another day shows its recordings.
    const int64_t keptFrom = t.VisibleFrom(), keptTo = t.VisibleTo();
    t.SetDay(day, end);
    t.SetRows({RowOf({{at(9, 0), at(11, 0)}})});
    EXPECT_EQ(t.VisibleFrom(), keptFrom);
    EXPECT_EQ(t.VisibleTo(), keptTo);
    t.SetDay(end, end + 86400 * 1000LL);
    t.SetRows({RowOf({{end + 3600 * 1000LL, end + 2 * 3600 * 1000LL}})});
    EXPECT_TRUE(t.FitsRecordings());
    EXPECT_EQ(t.VisibleFrom(), end + 50 * 60 * 1000LL);
    EXPECT_EQ(t.VisibleTo(), end + 130 * 60 * 1000LL);
}

namespace {

// A day of two cameras two minutes each, half an hour apart, and twelve events of the three kinds
// with their pictures.
struct KindsDay {
    std::string root;
    time_t start1 = 0, start2 = 0;
    std::vector<EventRecord> events;

    KindsDay()
    {
        root = testenv::MakeTempDir("timeline-kinds") + "/";
        fs::create_directories(root + "2014-03-01");
        start1 = LocalTime(2014, 3, 1, 9, 5, 0);
        start2 = LocalTime(2014, 3, 1, 9, 32, 0);
        EXPECT_TRUE(recfix::WriteLabelledRecording(root + "2014-03-01/09：05：00 #1.avi", start1, 240, 2));
        EXPECT_TRUE(recfix::WriteLabelledRecording(root + "2014-03-01/09：32：00 #2.avi", start2, 240, 2));
        auto store = EventStore::Open(root);
        std::vector<unsigned char> jpeg;  // each with its picture, as the analysis stores them
        cv::imencode(".jpg", cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 160, 255)), jpeg);
        const EventKind kinds[] = {EventKind::Motion, EventKind::Person, EventKind::Face};
        for (int i = 0; i < 12; ++i) {
            EventRecord e;
            e.camera = i < 6 ? 1 : 2;
            e.cameraName = i < 6 ? "门口" : "后门";
            e.kind = kinds[i % 3];
            e.startMs = ((i < 6 ? start1 : start2) + 10 + 15 * (i % 6)) * 1000LL;
            e.endMs = e.startMs + 3000;
            e.recording = i < 6 ? "2014-03-01/09：05：00 #1.avi" : "2014-03-01/09：32：00 #2.avi";
            e.thumbnail = jpeg;
            e.id = store->Add(e);
            e.thumbnail.clear();
            EXPECT_GT(e.id, 0);
            events.push_back(e);
        }
    }
};

bool Measured(const CDayTimeline* t)
{
    for (const TimelineRow& r : t->Rows())
        for (const TimelineSpan& s : r.recordings)
            if (s.endMs <= s.startMs)
                return false;
    return !t->Rows().empty();
}

int RowOfCamera(const CDayTimeline* t, int camera)
{
    for (size_t i = 0; i < t->Rows().size(); ++i)
        if (t->Rows()[i].camera == camera)
            return int(i);
    return -1;
}

}  // namespace

TEST(DayTimeline, MarksShowTheirKindAndAClickSelectsTheEventInTheList)
{
    apptest::CleanProfile();
    KindsDay d;
    CPlayerDlg dlg(d.root, {});
    dlg.show();  // at the size it opens with
    CDayTimeline* t = dlg.Timeline();
    auto* list = dlg.findChild<QTreeWidget*>("eventList");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->topLevelItemCount(), 12);
    ASSERT_TRUE(testenv::WaitFor([&] { return Measured(t); }, 60000));

    // The list has room for at least eight rows.
    ASSERT_TRUE(list->isVisible());
    const QRect eighth = list->visualItemRect(list->topLevelItem(7));
    EXPECT_TRUE(list->viewport()->rect().contains(eighth)) << eighth.bottom() << " " << list->viewport()->height();

    // Each kind has a mark of its own, named in the legend and in each mark's tool tip.
    const QImage motion = EventKindIcon(EventKind::Motion).pixmap(16).toImage();
    const QImage person = EventKindIcon(EventKind::Person).pixmap(16).toImage();
    const QImage face = EventKindIcon(EventKind::Face).pixmap(16).toImage();
    EXPECT_NE(motion, person);
    EXPECT_NE(person, face);
    EXPECT_NE(motion, face);
    const QString legend = t->ToolTipAt(QPoint(5, 3));
    for (const char* kind : {"移动", "人形", "人脸"})
        EXPECT_TRUE(legend.contains(kind)) << legend.toStdString();

    // A ten-minute view around each camera's recording: the marks 15 s apart lie apart.
    for (const EventRecord& e : d.events) {
        t->SetVisibleRange(e.startMs - 300 * 1000LL, e.startMs + 300 * 1000LL);
        const int row = RowOfCamera(t, e.camera);
        ASSERT_GE(row, 0);
        const QPoint mark(t->XOfMs(e.startMs), t->RowRect(row).center().y());
        const QString tip = t->ToolTipAt(mark);
        EXPECT_TRUE(tip.endsWith(QString("  ") + EventKindName(e.kind))) << tip.toStdString();
        EXPECT_TRUE(tip.contains(QDateTime::fromMSecsSinceEpoch(e.startMs).toString("HH:mm:ss"))) << tip.toStdString();
        // A click on it selects it in the list, marks it on the timeline and plays its picture.
        QTest::mouseClick(t, Qt::LeftButton, {}, mark);
        QTreeWidgetItem* current = list->currentItem();
        ASSERT_TRUE(current);
        EXPECT_EQ(list->indexOfTopLevelItem(current), int(&e - d.events.data()));
        EXPECT_EQ(current->text(0), QDateTime::fromMSecsSinceEpoch(e.startMs).toString("HH:mm:ss"));
        EXPECT_EQ(current->text(2), EventKindName(e.kind));
        EXPECT_EQ(t->SelectedEvent(), e.id);
        EXPECT_TRUE(list->viewport()->rect().intersects(list->visualItemRect(current)));
    }
    const EventRecord& last = d.events.back();
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.Shown().phase == DecoderState::Ready && t->PositionMs() == last.startMs; }));
    EXPECT_EQ(dlg.CurrentRecording()->name, "09：32：00 #2.avi");

    // The kind filter leaves the marks of that kind only; the chosen one stays chosen when shown.
    auto* kind = dlg.findChild<QComboBox*>("eventKindFilter");
    kind->setCurrentIndex(kind->findText("人脸"));
    EXPECT_EQ(list->topLevelItemCount(), 4);
    for (const TimelineRow& r : t->Rows())
        for (const EventRecord& e : r.events)
            EXPECT_EQ(e.kind, EventKind::Face);
    EXPECT_EQ(t->SelectedEvent(), last.id);
    EXPECT_EQ(list->currentItem()->text(0), QDateTime::fromMSecsSinceEpoch(last.startMs).toString("HH:mm:ss"));
    kind->setCurrentIndex(kind->findText("移动"));
    EXPECT_EQ(t->SelectedEvent(), 0);
}

TEST(DayTimeline, TheWheelKeepsThePlayheadAndRefreshKeepsTheView)
{
    apptest::CleanProfile();
    KindsDay d;
    CPlayerDlg dlg(d.root, {});
    dlg.resize(1060, 680);
    dlg.show();
    CDayTimeline* t = dlg.Timeline();
    ASSERT_TRUE(testenv::WaitFor([&] { return Measured(t); }, 60000));
    // Opened on 09:05:00 to 09:34:00 with its margins.
    EXPECT_TRUE(t->FitsRecordings());
    EXPECT_EQ(t->VisibleFrom(), LocalTime(2014, 3, 1, 9, 0, 0) * 1000LL);
    EXPECT_EQ(t->VisibleTo(), LocalTime(2014, 3, 1, 9, 40, 0) * 1000LL);

    // Camera 2's last event on screen, far right.
    const EventRecord& e = d.events.back();
    ClickAt(t, 2, e.startMs);
    ASSERT_TRUE(testenv::WaitFor([&] { return t->PositionMs() == e.startMs; }));
    // The wheel zooms in around a point at the left; the moment on screen stays in view.
    const QPointF at(t->XOfMs((d.start1 + 60) * 1000LL), t->RowRect(0).center().y());
    int64_t span = t->VisibleTo() - t->VisibleFrom();
    for (int i = 0; i < 3; ++i) {
        QWheelEvent w(at, t->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(t, &w);
        span = std::max(span / 2, CDayTimeline::kMinSpanMs);
        EXPECT_EQ(t->VisibleTo() - t->VisibleFrom(), span) << i;
        EXPECT_GE(e.startMs, t->VisibleFrom()) << i;
        EXPECT_LT(e.startMs, t->VisibleTo()) << i;
    }
    EXPECT_FALSE(t->FitsRecordings());

    // 刷新 reads the folder again and keeps the view.
    const int64_t from = t->VisibleFrom(), to = t->VisibleTo();
    dlg.findChild<QPushButton*>("refreshButton")->click();
    EXPECT_EQ(t->VisibleFrom(), from);
    EXPECT_EQ(t->VisibleTo(), to);
    EXPECT_EQ(t->Rows().size(), 2u);

    // An event chosen in the list out of view: the view goes there.
    auto* list = dlg.findChild<QTreeWidget*>("eventList");
    QTreeWidgetItem* first = list->topLevelItem(0);
    list->scrollToItem(first);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(first).center());
    ASSERT_TRUE(testenv::WaitFor([&] { return t->PositionMs() == d.events[0].startMs; }));
    EXPECT_GE(d.events[0].startMs, t->VisibleFrom());
    EXPECT_LT(d.events[0].startMs, t->VisibleTo());
    EXPECT_EQ(t->VisibleTo() - t->VisibleFrom(), span);
    EXPECT_EQ(t->SelectedEvent(), d.events[0].id);

    // The player opened again on the same folder keeps the view; on another it shows its recordings.
    const int64_t kept = t->VisibleFrom();
    dlg.SetRecordFolder(d.root);
    EXPECT_EQ(t->VisibleFrom(), kept);
    EXPECT_FALSE(t->FitsRecordings());
    KindsDay other;
    dlg.SetRecordFolder(other.root);
    EXPECT_TRUE(t->FitsRecordings());
    EXPECT_EQ(t->VisibleFrom(), LocalTime(2014, 3, 1, 9, 0, 0) * 1000LL);
}
