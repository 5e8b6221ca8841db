// The recording player's day timeline: one row per camera with its recordings as bars and its
// events as marks of a shape and colour per kind (motion an orange tick, a person a green
// triangle, a face a purple diamond; a legend above the cameras' names, the kind in each mark's
// tool tip), the hours labelled along the top and the moment on screen as a red line. It shows the
// span of the day's recordings until the wheel or SetVisibleRange choose another view, which the
// same day's rows then keep. A click on a mark chooses that event; a click anywhere else in a row
// chooses that moment of that camera. The wheel zooms in around the pointer and back out to the
// whole day, never losing the moment on screen; with Shift it moves the zoomed view. UI thread only.
#pragma once
#include "media/EventStore.h"

#include <QIcon>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <utility>
#include <vector>

// A recording on the timeline: when its first frame was taken and when its last one ends, ms
// since 1970 (end == start while its length is not known yet), and its place in the day's listing.
struct TimelineSpan {
    int64_t startMs = 0;
    int64_t endMs = 0;
    size_t index = 0;
};

struct TimelineRow {
    int camera = 0;   // the camera's number
    QString label;    // "#N name"
    std::vector<TimelineSpan> recordings;  // by start
    std::vector<EventRecord> events;       // by start
};

// Where a click at `ms` in a row leads: into the recording that holds it (within slackMs of its
// ends, the moment then kept inside it), else to the start of the next recording, else nowhere.
struct TimelineTarget {
    enum Kind { Inside, NextRecording, Nothing } kind = Nothing;
    size_t recording = 0;  // TimelineSpan::index
    int64_t ms = 0;        // the moment to show
};
TimelineTarget ResolveTimelineClick(const TimelineRow& row, int64_t ms, int64_t slackMs);

// The step between labelled ticks, in ms, for spanMs shown over widthPx pixels with labels at
// least minGapPx apart: one of 1, 5, 10, 15, 30 minutes or 1, 2, 3, 4, 6, 12 hours.
int64_t TimelineTickStep(int64_t spanMs, int widthPx, int minGapPx);

// The view that shows the rows' recordings and events whole: from the first start to the last end
// with a tenth of that (a minute at least) on each side, widened to whole 5 minutes (15 minutes
// beyond 2 hours, hours beyond 8), at least minSpanMs, within the day [dayStartMs, dayEndMs). The
// whole day when the rows hold nothing.
std::pair<int64_t, int64_t> TimelineFitRange(const std::vector<TimelineRow>& rows, int64_t dayStartMs,
                                             int64_t dayEndMs, int64_t minSpanMs);

// A kind of event as the player names it, and its mark (the timeline's shape and colour).
QString EventKindText(EventKind kind);
QIcon EventKindIcon(EventKind kind);

class CDayTimeline : public QWidget {
    Q_OBJECT
public:
    // The narrowest view the wheel zooms in to.
    static constexpr int64_t kMinSpanMs = 10 * 60 * 1000;

    explicit CDayTimeline(QWidget* parent = nullptr);

    // Shows the day [dayStartMs, dayEndMs), on the span of its recordings; rows and position are
    // kept. The view chosen is kept when it is the day already shown.
    void SetDay(int64_t dayStartMs, int64_t dayEndMs);
    void SetRows(std::vector<TimelineRow> rows);
    // The moment on screen, of camera `camera`; ms < 0 for none. A moment that leaves the view
    // (playing on past its edge, or going elsewhere) brings the view along, unless it was out of
    // view already and moves on by only a little (the view was moved away from it).
    void SetPosition(int camera, int64_t ms);
    // Shows only [fromMs, toMs) of the day (kept within the day, at least kMinSpanMs).
    void SetVisibleRange(int64_t fromMs, int64_t toMs);
    // The mark of this event is drawn as chosen (0: none).
    void SetSelectedEvent(int64_t id);

    const std::vector<TimelineRow>& Rows() const { return m_rows; }
    int64_t VisibleFrom() const { return m_from; }
    int64_t VisibleTo() const { return m_to; }
    // Whether the view follows the span of the rows' recordings (no view chosen yet).
    bool FitsRecordings() const { return m_fitted; }
    int PositionCamera() const { return m_positionCamera; }
    int64_t PositionMs() const { return m_positionMs; }
    int64_t SelectedEvent() const { return m_selectedEvent; }
    // Geometry of what is painted: the x of a moment, the moment of an x, a row's rectangle.
    int XOfMs(int64_t ms) const;
    int64_t MsOfX(int x) const;
    QRect RowRect(int row) const;
    // The tool tip at a point, as the widget shows it (empty: none).
    QString ToolTipAt(const QPoint& pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void momentClicked(int camera, int64_t ms);
    void eventClicked(const EventRecord& event);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool event(QEvent* e) override;

private:
    // Sets the view without changing whether it follows the recordings.
    void ShowRange(int64_t fromMs, int64_t toMs);
    // Moves the view, its width kept, so that it holds ms.
    void BringIntoView(int64_t ms);
    bool InView(int64_t ms) const { return ms >= m_from && ms < m_to; }
    int LabelWidth() const;
    int LegendWidth() const;
    int HeaderHeight() const;
    int RowHeight() const;
    int RowAt(int y) const;
    // The event of a row whose mark lies nearest x, within a few pixels; -1 when none.
    int EventAt(const TimelineRow& row, int x) const;
    void PaintHeader(class QPainter& p) const;
    void PaintLegend(class QPainter& p) const;
    void PaintRow(class QPainter& p, const TimelineRow& row, const QRect& r) const;

    std::vector<TimelineRow> m_rows;
    int64_t m_dayStart = 0, m_dayEnd = 0;
    int64_t m_from = 0, m_to = 0;
    bool m_fitted = true;
    int m_positionCamera = 0;
    int64_t m_positionMs = -1;
    int64_t m_selectedEvent = 0;
};
