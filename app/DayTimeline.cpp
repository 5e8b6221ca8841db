/*
 * Paints and drives the day timeline, together with the helpers it uses: fitting a view to the
 * rows' data, choosing tick steps, resolving a click into a recording. Every change of the visible
 * range [m_from, m_to) passes through ShowRange, which keeps it inside the day [m_dayStart,
 * m_dayEnd). m_fitted decides whether SetDay and SetRows refit the view to the data or leave it
 * where the wheel, SetVisibleRange or BringIntoView put it. Painting, hit tests and tool tips all
 * map time to pixels through XOfMs and MsOfX, so those two must stay in step. Until SetDay gives a
 * day, the range is empty and XOfMs puts every moment at the label column's edge.
 */
#include "app/DayTimeline.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int kMarkHitPx = 5;     // how near a mark a click has to land to choose it
constexpr int kMinBarPx = 3;      // a recording of a few seconds stays visible
constexpr int64_t kJumpMs = 10 * 1000;  // a move of the moment on screen this far is a jump, not playing on
// Both the legend's drawing and LegendWidth's sum walk this array, so they stay in the same order.
constexpr EventKind kKinds[] = {EventKind::Motion, EventKind::Person, EventKind::Face};
const QColor kBarColour(74, 127, 193);
const QColor kMotionColour(232, 128, 20);
const QColor kPersonColour(30, 150, 60);
const QColor kFaceColour(150, 50, 190);
const QColor kPositionColour(220, 30, 30);
const QColor kSelectedColour(20, 20, 20);

// fromMSecsSinceEpoch gives local time, so labels follow the machine's time zone.
QString ClockText(int64_t ms, const char* format) { return QDateTime::fromMSecsSinceEpoch(ms).toString(format); }

// Any kind other than Face and Person, Motion included, gets the motion colour, as it gets the
// motion tick in PaintMark and the motion name in EventKindText.
QColor KindColour(EventKind kind)
{
    switch (kind) {
    case EventKind::Face: return kFaceColour;
    case EventKind::Person: return kPersonColour;
    default: return kMotionColour;
    }
}

// The mark of an event of this kind at x, in the band [top, top + h) of its row: a face a diamond
// in the upper part, a person a triangle in the middle, motion a tick in the lower part.
void PaintMark(QPainter& p, EventKind kind, double x, double top, double h)
{
    QPainterPath path;
    if (kind == EventKind::Face) {
        const double cy = top + h * 0.3, r = std::max(4.0, h * 0.28);
        path.addPolygon(QPolygonF({QPointF(x, cy - r), QPointF(x + r * 0.8, cy), QPointF(x, cy + r),
                                   QPointF(x - r * 0.8, cy), QPointF(x, cy - r)}));
    } else if (kind == EventKind::Person) {
        const double apex = top + h * 0.2, base = top + h * 0.8, r = std::max(3.5, h * 0.3);
        path.addPolygon(QPolygonF({QPointF(x, apex), QPointF(x + r, base), QPointF(x - r, base), QPointF(x, apex)}));
    } else {
        // The tick spans x - 1 to x + 1.5 and the lower 55% of the band.
        path.addRect(QRectF(x - 1, top + h * 0.45, 2.5, h * 0.55));
    }
    p.fillPath(path, KindColour(kind));
}

// Rounds value down to origin plus a whole number of steps, also below origin, where C++ division
// would round toward zero: origin 0, step 5, value -3 gives d -3 and -((3 + 4) / 5) = -1, so -5,
// not 0. step must be positive.
int64_t FloorTo(int64_t value, int64_t origin, int64_t step)
{
    const int64_t d = value - origin;
    return origin + (d >= 0 ? d / step : -((-d + step - 1) / step)) * step;
}

}  // namespace

QString EventKindText(EventKind kind)
{
    switch (kind) {
    case EventKind::Face: return CDayTimeline::tr("人脸");
    case EventKind::Person: return CDayTimeline::tr("人形");
    default: return CDayTimeline::tr("移动");
    }
}

// The mark is painted at x 8 over the full 16 px height, so list icons match the timeline's marks.
QIcon EventKindIcon(EventKind kind)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    PaintMark(p, kind, 8, 0, 16);
    p.end();
    return QIcon(pixmap);
}

std::pair<int64_t, int64_t> TimelineFitRange(const std::vector<TimelineRow>& rows, int64_t dayStartMs,
                                             int64_t dayEndMs, int64_t minSpanMs)
{
    // With no recordings and no events these sentinels survive the loop, and the day clamp below
    // then leaves first > last.
    int64_t first = INT64_MAX, last = INT64_MIN;
    for (const TimelineRow& row : rows) {
        for (const TimelineSpan& s : row.recordings) {
            first = std::min(first, s.startMs);
            // A span whose end is not known yet (end == start) counts up to its start.
            last = std::max(last, std::max(s.startMs, s.endMs));
        }
        for (const EventRecord& e : row.events) {
            first = std::min(first, e.startMs);
            last = std::max(last, std::max(e.startMs, e.endMs));
        }
    }
    const int64_t day = std::max<int64_t>(0, dayEndMs - dayStartMs);
    first = std::max(first, dayStartMs);
    last = std::min(last, dayEndMs);
    // Reached when the rows are empty or all their data lies wholly before or after the day.
    if (first > last)
        return {dayStartMs, dayStartMs + day};
    // Worked case, day starting at 0: data from 10:00 to 11:00 gives a 6 min margin and 9:54 to
    // 11:06; that is 72 min, so the step is 5 min, and the view widens to 9:50 to 11:10.
    const int64_t margin = std::max<int64_t>((last - first) / 10, kMinute);
    int64_t from = first - margin, to = last + margin;
    // Whole steps: a recording being written widens the view now and then, not at every look.
    const int64_t step = to - from <= 2 * kHour ? 5 * kMinute : to - from <= 8 * kHour ? 15 * kMinute : kHour;
    from = FloorTo(from, dayStartMs, step);
    to = FloorTo(to + step - 1, dayStartMs, step);
    const int64_t span = std::min(day, std::max(to - from, minSpanMs));
    // A span widened to minSpanMs is centred on the data: a single event at 12:00 rounds to 11:55
    // to 12:05, and with a 30 min minimum it becomes 11:45 to 12:15. span never exceeds day, so
    // the clamp's bounds stay ordered.
    from = std::clamp(from - (span - (to - from)) / 2, dayStartMs, dayStartMs + day - span);
    return {from, from + span};
}

TimelineTarget ResolveTimelineClick(const TimelineRow& row, int64_t ms, int64_t slackMs)
{
    TimelineTarget t;
    // A recording that holds the moment itself comes first, then one within the slack.
    for (int pass = 0; pass < 2; ++pass) {
        const int64_t slack = pass == 0 ? 0 : slackMs;
        for (const TimelineSpan& s : row.recordings) {
            // A recording with no length yet still covers one ms from its start.
            if (ms >= s.startMs - slack && ms < std::max(s.endMs, s.startMs + 1) + slack) {
                t.kind = TimelineTarget::Inside;
                t.recording = s.index;
                // The moment is kept inside the recording: a click at 98000 with slack 5000 on a
                // recording starting at 100000 misses pass 0, matches pass 1 and yields ms 100000.
                t.ms = std::clamp(ms, s.startMs, std::max(s.startMs, s.endMs - 1));
                return t;
            }
        }
    }
    // Otherwise the recording that starts soonest after ms; t.ms holds the best start found so
    // far. If none starts later, the result stays Nothing.
    for (const TimelineSpan& s : row.recordings) {
        if (s.startMs > ms && (t.kind == TimelineTarget::Nothing || s.startMs < t.ms)) {
            t.kind = TimelineTarget::NextRecording;
            t.recording = s.index;
            t.ms = s.startMs;
        }
    }
    return t;
}

int64_t TimelineTickStep(int64_t spanMs, int widthPx, int minGapPx)
{
    static const int64_t steps[] = {kMinute,   5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute, kHour,
                                    2 * kHour, 3 * kHour,   4 * kHour,    6 * kHour,    12 * kHour};
    // Picks the first step whose on-screen width reaches minGapPx: 2 h over 720 px with a 50 px
    // gap makes 1 min 6 px, 5 min 30 px and 10 min 60 px, so 10 min. A width of 0 or less, or no
    // step wide enough, gives a whole day.
    for (int64_t step : steps)
        if (widthPx > 0 && double(step) * widthPx / double(std::max<int64_t>(1, spanMs)) >= minGapPx)
            return step;
    return 24 * kHour;
}

CDayTimeline::CDayTimeline(QWidget* parent) : QWidget(parent)
{
    setObjectName("dayTimeline");
    setMouseTracking(false);
    // The fixed vertical policy makes the height follow sizeHint, which grows with the row count.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CDayTimeline::SetDay(int64_t dayStartMs, int64_t dayEndMs)
{
    dayEndMs = std::max(dayStartMs, dayEndMs);
    // The same day again keeps the chosen view and m_fitted. A day of zero length is always set
    // anew.
    if (dayStartMs == m_dayStart && dayEndMs == m_dayEnd && dayEndMs > dayStartMs)
        return;  // read again: the view stays as it was chosen
    m_dayStart = dayStartMs;
    m_dayEnd = dayEndMs;
    // A new day always goes back to following the data, even when a view had been chosen on the
    // previous day.
    m_fitted = true;
    const auto [from, to] = TimelineFitRange(m_rows, m_dayStart, m_dayEnd, kMinSpanMs);
    ShowRange(from, to);
}

void CDayTimeline::SetRows(std::vector<TimelineRow> rows)
{
    const bool sized = rows.size() != m_rows.size();
    m_rows = std::move(rows);
    // The height hint depends on the row count, so the layout must hear of a change in it.
    if (sized)
        updateGeometry();
    // After the wheel, SetVisibleRange or BringIntoView has chosen a view, new rows leave the
    // range alone.
    if (m_fitted) {
        const auto [from, to] = TimelineFitRange(m_rows, m_dayStart, m_dayEnd, kMinSpanMs);
        ShowRange(from, to);
    }
    update();
}

void CDayTimeline::SetPosition(int camera, int64_t ms)
{
    if (camera == m_positionCamera && ms == m_positionMs)
        return;
    // A jump is a change of camera, the first moment after none, or a move of more than 10 s.
    const bool jumped = camera != m_positionCamera || m_positionMs < 0 || std::llabs(ms - m_positionMs) > kJumpMs;
    // Must be taken from the old moment before it is overwritten below. A negative old moment is
    // never in view.
    const bool wasShown = InView(m_positionMs);
    m_positionCamera = camera;
    m_positionMs = ms;
    if (ms >= 0 && !InView(ms) && (wasShown || jumped))
        BringIntoView(ms);
    update();
}

void CDayTimeline::SetVisibleRange(int64_t fromMs, int64_t toMs)
{
    m_fitted = false;
    ShowRange(fromMs, toMs);
}

void CDayTimeline::SetSelectedEvent(int64_t id)
{
    if (id == m_selectedEvent)
        return;
    m_selectedEvent = id;
    update();
}

void CDayTimeline::ShowRange(int64_t fromMs, int64_t toMs)
{
    const int64_t day = m_dayEnd - m_dayStart;
    // The span is at least kMinSpanMs and at most the day. The min keeps the lower bound no higher
    // than the upper one for a day shorter than kMinSpanMs, as std::clamp requires.
    int64_t span = std::clamp(toMs - fromMs, std::min(kMinSpanMs, day), day);
    // A range running past the day's edge slides back inside rather than shrinking.
    fromMs = std::clamp(fromMs, m_dayStart, m_dayEnd - span);
    m_from = fromMs;
    m_to = fromMs + span;
    update();
}

void CDayTimeline::BringIntoView(int64_t ms)
{
    const int64_t span = m_to - m_from;
    m_fitted = false;
    // Centres ms; the clamp in ShowRange leaves it off-centre near the day's ends. Clearing
    // m_fitted stops the next rows from refitting the view away from it.
    ShowRange(ms - span / 2, ms - span / 2 + span);
}

int CDayTimeline::LegendWidth() const
{
    const QFontMetrics fm = fontMetrics();
    // Starts at the legend's x of 4. Each kind then takes h + 2 before its text and the text's
    // width + 4 after it, which gives the + 6 below.
    int w = 4;
    for (EventKind k : kKinds)
        w += fm.height() + fm.horizontalAdvance(EventKindText(k)) + 6;  // as PaintLegend lays them out
    return w;
}

int CDayTimeline::LabelWidth() const
{
    int w = LegendWidth();
    for (const TimelineRow& r : m_rows)
        w = std::max(w, fontMetrics().horizontalAdvance(r.label));
    // The column is the wider of the legend and the longest label, plus 10 px. It is capped at a
    // quarter of the widget, but never below 60 px, so a long name is elided rather than crowding
    // the bars. At width 800 the cap is 200.
    return std::min(w + 10, std::max(60, width() / 4));
}

int CDayTimeline::HeaderHeight() const { return fontMetrics().height() + 8; }

int CDayTimeline::RowHeight() const { return std::max(20, fontMetrics().height() + 6); }

QSize CDayTimeline::sizeHint() const
{
    const int rows = std::max<int>(1, int(m_rows.size()));
    return {600, HeaderHeight() + rows * RowHeight() + 2};
}

QSize CDayTimeline::minimumSizeHint() const { return {300, sizeHint().height()}; }

int CDayTimeline::XOfMs(int64_t ms) const
{
    // The time axis runs from the label column to 4 px short of the right edge. w of at least 1
    // keeps MsOfX from dividing by zero.
    const int left = LabelWidth(), w = std::max(1, width() - left - 4);
    if (m_to <= m_from)
        return left;
    // Label column 100, width 504, view 10:00 to 11:00: w is 400, so 10:30 maps to 100 + 0.5 * 400
    // = 300. Moments outside the view map outside the axis and are clipped when painted.
    return left + int(double(ms - m_from) * w / double(m_to - m_from));
}

int64_t CDayTimeline::MsOfX(int x) const
{
    const int left = LabelWidth(), w = std::max(1, width() - left - 4);
    // x left of the axis gives moments before m_from, so callers clamp the result.
    return m_from + int64_t(double(x - left) * double(m_to - m_from) / w);
}

QRect CDayTimeline::RowRect(int row) const
{
    return QRect(0, HeaderHeight() + row * RowHeight(), width(), RowHeight());
}

int CDayTimeline::RowAt(int y) const
{
    // -1 also for any y below the last row.
    if (y < HeaderHeight())
        return -1;
    const int row = (y - HeaderHeight()) / RowHeight();
    return row < int(m_rows.size()) ? row : -1;
}

int CDayTimeline::EventAt(const TimelineRow& row, int x) const
{
    // Starting at kMarkHitPx + 1 lets a distance of up to 5 px inclusive hit. With a strict < on
    // ties, the earlier event in the vector wins.
    int best = -1, bestDistance = kMarkHitPx + 1;
    for (size_t i = 0; i < row.events.size(); ++i) {
        const int d = std::abs(XOfMs(row.events[i].startMs) - x);
        if (d < bestDistance) {
            best = int(i);
            bestDistance = d;
        }
    }
    return best;
}

void CDayTimeline::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    PaintHeader(p);
    for (size_t i = 0; i < m_rows.size(); ++i)
        PaintRow(p, m_rows[i], RowRect(int(i)));
    // The position line is painted after the rows so no bar or mark covers it; its triangle sits 6
    // px deep at the top of the header.
    if (InView(m_positionMs)) {
        const int x = XOfMs(m_positionMs);
        p.setPen(QPen(kPositionColour, 2));
        p.drawLine(x, HeaderHeight() - 4, x, height());
        QPainterPath tip;
        tip.addPolygon(QPolygonF({QPointF(x - 5, 0), QPointF(x + 5, 0), QPointF(x, 6)}));
        p.fillPath(tip, kPositionColour);
    }
}

void CDayTimeline::PaintHeader(QPainter& p) const
{
    const int left = LabelWidth(), top = HeaderHeight();
    const QFontMetrics fm = fontMetrics();
    const int labelWidth = fm.horizontalAdvance("00:00") + 2;
    // Labels need their own width plus 12 px between ticks.
    const int64_t step = TimelineTickStep(m_to - m_from, width() - left - 4, labelWidth + 12);
    // The first tick at or after m_from on whole steps counted from the day start: step 15 min and
    // a view from 10:07 give (607 + 14) / 15 * 15 = 615 min, which is 10:15.
    const int64_t first = m_dayStart + (std::max<int64_t>(0, m_from - m_dayStart) + step - 1) / step * step;
    const QColor grid = palette().color(QPalette::Mid);
    int lastRight = left - 4;  // where the last label drawn ends: labels never overlap
    for (int64_t t = first; t <= m_to; t += step) {
        const int x = XOfMs(t);
        p.setPen(grid);
        p.drawLine(x, top - 4, x, height());
        // Each label stands right of its tick; one that would run into the last or out of the
        // widget is left out.
        const int tx = x + 3;
        // A tick exactly at m_to gets its grid line but no label.
        if (t >= m_to || tx < lastRight + 6 || tx + labelWidth > width())
            continue;
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QRect(tx, 0, labelWidth + 2, top - 4), Qt::AlignVCenter | Qt::AlignLeft, ClockText(t, "HH:mm"));
        lastRight = tx + labelWidth;
    }
    PaintLegend(p);
    p.setPen(grid);
    p.drawLine(0, top - 1, width(), top - 1);
}

void CDayTimeline::PaintLegend(QPainter& p) const
{
    // What the marks mean, in the corner above the cameras' names (in the tool tip when the corner
    // is too narrow).
    if (LegendWidth() > LabelWidth())
        return;
    const QFontMetrics fm = fontMetrics();
    const int top = HeaderHeight(), h = fm.height();
    int x = 4;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (EventKind k : kKinds) {
        // Each mark is one font height tall, centred in the header above its bottom line.
        PaintMark(p, k, x + h / 2.0, (top - 4 - h) / 2.0, h);
        x += h + 2;
        const QString text = EventKindText(k);
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QRect(x, 0, fm.horizontalAdvance(text) + 2, top - 4), Qt::AlignVCenter | Qt::AlignLeft, text);
        x += fm.horizontalAdvance(text) + 4;
    }
    p.restore();
}

void CDayTimeline::PaintRow(QPainter& p, const TimelineRow& row, const QRect& r) const
{
    const int left = LabelWidth();
    // The row of the camera on screen is shaded, but only while a moment is set.
    if (row.camera == m_positionCamera && m_positionMs >= 0)
        p.fillRect(r, palette().color(QPalette::AlternateBase).darker(104));
    p.setPen(palette().color(QPalette::Text));
    const QRect labelRect(4, r.top(), left - 8, r.height());
    p.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(row.label, Qt::ElideRight, labelRect.width()));
    p.save();
    // The clip keeps bars and marks that start before m_from from painting over the label column.
    p.setClipRect(QRect(left, r.top(), width() - left, r.height()));
    const int barTop = r.top() + r.height() / 4, barHeight = r.height() / 2;
    for (const TimelineSpan& s : row.recordings) {
        // A recording whose end is not known yet is tested by its start alone.
        if (std::max(s.endMs, s.startMs) < m_from || s.startMs >= m_to)
            continue;
        // Bars are at least kMinBarPx wide.
        const int x0 = XOfMs(s.startMs), x1 = std::max(XOfMs(s.endMs), x0 + kMinBarPx);
        p.fillRect(QRect(x0, barTop, x1 - x0, barHeight), kBarColour);
    }
    p.setRenderHint(QPainter::Antialiasing);
    for (const EventRecord& e : row.events) {
        const int64_t end = e.endMs > e.startMs ? e.endMs : e.startMs;
        if (end < m_from || e.startMs >= m_to)
            continue;
        const int x = XOfMs(e.startMs);
        // Id 0 is never drawn as chosen, matching SetSelectedEvent's 0 for none.
        if (e.id != 0 && e.id == m_selectedEvent) {
            p.setPen(QPen(kSelectedColour, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(x - r.height() * 0.4, r.top() + 1.5, r.height() * 0.8, r.height() - 3), 3, 3);
        }
        // How long motion and people were seen, as a line along the row's foot.
        if (e.kind != EventKind::Face) {
            const int x1 = std::max(XOfMs(end), x + 1);
            p.fillRect(QRect(x, r.bottom() - (e.kind == EventKind::Person ? 7 : 4), x1 - x, 3), KindColour(e.kind));
        }
        // The mark is painted last, over the duration line and the selection frame.
        PaintMark(p, e.kind, x, r.top(), r.height());
    }
    p.restore();
    p.setPen(palette().color(QPalette::Midlight));
    p.drawLine(0, r.bottom(), width(), r.bottom());
}

void CDayTimeline::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    const int row = RowAt(pos.y());
    // Other buttons, the header, the space below the rows and the label column go to QWidget's
    // default handling.
    if (e->button() != Qt::LeftButton || row < 0 || pos.x() < LabelWidth()) {
        QWidget::mousePressEvent(e);
        return;
    }
    const TimelineRow& r = m_rows[size_t(row)];
    const int ev = EventAt(r, pos.x());
    // A mark within reach takes the click before the moment under it does.
    if (ev >= 0)
        emit eventClicked(r.events[size_t(ev)]);
    else
        emit momentClicked(r.camera, std::clamp(MsOfX(pos.x()), m_from, m_to - 1));
}

void CDayTimeline::wheelEvent(QWheelEvent* e)
{
    const QPoint delta = e->angleDelta();
    const int64_t span = m_to - m_from;
    m_fitted = false;
    if ((e->modifiers() & Qt::ShiftModifier) || delta.x() != 0) {
        // Moves the view by a tenth of its width a notch.
        const int notches = (delta.x() != 0 ? delta.x() : delta.y()) / 120;
        // A positive delta moves the view earlier by a tenth of its span per notch; ShowRange
        // stops it at the day's edges.
        ShowRange(m_from - notches * span / 10, m_to - notches * span / 10);
    } else if (delta.y() != 0) {
        // Zooms around the moment under the pointer, which stays where it is unless that would
        // leave the moment on screen out of view: then the view moves just enough to keep it.
        const bool keep = InView(m_positionMs);
        const int64_t at = std::clamp(MsOfX(int(e->position().x())), m_from, m_to);
        const double factor = delta.y() > 0 ? 0.5 : 2.0;
        const int64_t newSpan = std::clamp<int64_t>(int64_t(span * factor), kMinSpanMs, m_dayEnd - m_dayStart);
        // share keeps the moment under the pointer at the same x: a view from 10:00 to 12:00 with
        // the pointer at 11:30 gives share 0.75. Zooming in to 60 min then gives from 10:45, and
        // 11:30 is still three quarters across.
        const double share = span > 0 ? double(at - m_from) / double(span) : 0;
        int64_t from = at - int64_t(share * newSpan);
        if (keep) {
            const int64_t inset = newSpan / 20;
            // Keeps the moment on screen at least 5% of the span inside either edge. 2 * inset
            // never exceeds newSpan, so the bounds stay ordered.
            from = std::clamp(from, m_positionMs + inset - newSpan, m_positionMs - inset);
        }
        ShowRange(from, from + newSpan);
    }
    // The wheel is accepted so the event does not pass on to the parent.
    e->accept();
}

QString CDayTimeline::ToolTipAt(const QPoint& pos) const
{
    if (pos.x() < LabelWidth() && pos.y() < HeaderHeight())
        return tr("事件标记：橙色竖线为移动，绿色三角为人形，紫色菱形为人脸");
    const int row = RowAt(pos.y());
    if (row < 0 || pos.x() < LabelWidth())
        return QString();
    const TimelineRow& r = m_rows[size_t(row)];
    const int ev = EventAt(r, pos.x());
    if (ev < 0)
        return r.label + "  " + ClockText(MsOfX(pos.x()), "HH:mm:ss");
    const EventRecord& event = r.events[size_t(ev)];
    return r.label + "  " + ClockText(event.startMs, "HH:mm:ss") + "  " + EventKindText(event.kind);
}

bool CDayTimeline::event(QEvent* e)
{
    if (e->type() != QEvent::ToolTip)
        return QWidget::event(e);
    auto* help = static_cast<QHelpEvent*>(e);
    const QString text = ToolTipAt(help->pos());
    // An empty text hides any tip already shown. Tool tip events return true either way and never
    // reach QWidget::event.
    if (text.isEmpty()) {
        QToolTip::hideText();
        e->ignore();
    } else {
        QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
}
