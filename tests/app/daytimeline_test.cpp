// The player's day timeline: where a click leads (into a recording, to the next one, nowhere),
// the labelled hours, and in the player on real recordings and an event database: a click on an
// event mark plays that picture, a click on a bar shows the frame of that moment, a click in a
// gap goes to the next recording, the rows carry the cameras' names, and the events of a day
// still being recorded come in while the player is open.
#include "AppTestSupport.h"
#include "app/DayTimeline.h"
#include "app/PlayerDlg.h"
#include "media/EventStore.h"
#include "media/PlaybackClock.h"
#include "support/RecordingFixtures.h"

#include <QDateTime>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>
#include <filesystem>
#include <gtest/gtest.h>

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
    EXPECT_EQ(t->VisibleTo() - t->VisibleFrom(), 24 * 3600 * 1000LL);  // the whole day
    // The bars get their lengths as the recordings are measured.
    ASSERT_TRUE(testenv::WaitFor([&] {
        const auto& r = t->Rows()[0].recordings;
        return r.size() == 2 && r[0].endMs == (start + 5) * 1000LL && r[1].endMs == (start + 26) * 1000LL;
    }, 60000));
    ASSERT_EQ(t->Rows()[1].events.size(), 1u);
    EXPECT_EQ(t->Rows()[1].events[0].kind, EventKind::Face);

    // Ten minutes around the recordings: about a second a pixel.
    t->SetVisibleRange((start - 300) * 1000LL, (start + 300) * 1000LL);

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
