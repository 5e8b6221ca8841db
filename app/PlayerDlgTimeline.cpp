// The player's day timeline: its rows from the day's recordings and events, the moment on screen,
// and going to a moment or an event clicked on it.
#include "app/PlayerDlg.h"

#include "app/DayTimeline.h"
#include "app/PlayerEvents.h"
#include "media/MatroskaInfo.h"
#include "media/PlaybackClock.h"

#include <QDateTime>
#include <QScrollArea>
#include <QTreeWidget>
#include <climits>
#include <cmath>
#include <map>

namespace {
constexpr int kTimelineRowsShown = 6;  // more cameras scroll
constexpr int kClickSlackPx = 3;       // a click this near a bar counts as on it

QString ClockText(int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms).toString("HH:mm:ss"); }
}  // namespace

QString CPlayerDlg::CameraText(uint64_t number) const
{
    // Plain concatenation: a name may hold "%1" and must show as it is.
    const QString n = "#" + QString::number(number);
    auto it = number <= INT_MAX ? m_cameraNames.find(static_cast<int>(number)) : m_cameraNames.end();
    if (it != m_cameraNames.end())
        return n + " " + QString::fromStdString(it->second);
    // A camera the profile has no name for: the name its events were stored with.
    if (m_events)
        for (const EventRecord& e : m_events->All())
            if (uint64_t(e.camera) == number && !e.cameraName.empty())
                return n + " " + QString::fromStdString(e.cameraName);
    return n;
}

std::vector<TimelineRow> CPlayerDlg::TimelineRows() const
{
    std::map<int, TimelineRow> rows;
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const std::vector<std::string> inUse = m_filesInUse ? m_filesInUse() : std::vector<std::string>();
    for (size_t i = 0; i < m_listing.recordings.size(); ++i) {
        const RecordingFile& r = m_listing.recordings[i];
        if (r.camera > INT_MAX)
            continue;
        int64_t lengthMs = 0;
        if (r.path == m_openPath && m_shown.phase == DecoderState::Ready)
            lengthMs = FrameMs(m_shown.info.frames, m_shown.Rate());
        else if (i < m_measured.size() && m_measured[i].done && m_measured[i].ok)
            lengthMs = FrameMs(m_measured[i].info.frames, {m_measured[i].info.rate, m_measured[i].info.scale});
        TimelineSpan span{r.firstFrameMs, r.firstFrameMs + lengthMs, i};
        // A recording being written reaches up to now.
        if (!inUse.empty() && now > span.endMs && IsFileInUse(r.path, inUse) && now - span.startMs < int64_t(48) * 3600 * 1000)
            span.endMs = now;
        rows[int(r.camera)].recordings.push_back(span);
    }
    for (const EventRecord& e : m_events->Listed())
        rows[e.camera].events.push_back(e);
    std::vector<TimelineRow> out;
    for (auto& [camera, row] : rows) {
        row.camera = camera;
        row.label = CameraText(uint64_t(camera));
        out.push_back(std::move(row));
    }
    return out;
}

void CPlayerDlg::FillTimeline()
{
    m_timeline->SetRows(TimelineRows());
    m_timelineFrames = m_shown.phase == DecoderState::Ready ? m_shown.info.frames : -1;
    const int rows = std::max<int>(1, std::min<int>(kTimelineRowsShown, int(m_timeline->Rows().size())));
    m_timelineArea->setFixedHeight(m_timeline->RowRect(rows).top() + 2 + 2 * m_timelineArea->frameWidth());
    // The names may have come with the events.
    for (int i = 0; i < m_fileList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_fileList->topLevelItem(i);
        const size_t index = size_t(item->data(0, Qt::UserRole).toInt());
        if (index < m_listing.recordings.size())
            item->setText(1, CameraText(m_listing.recordings[index].camera));
    }
}

void CPlayerDlg::ShowTimelinePosition()
{
    const DecoderState& s = m_shown;
    if (m_openPath.empty() || s.phase != DecoderState::Ready || s.position < 0 || m_openRecording.camera > INT_MAX) {
        m_timeline->SetPosition(0, -1);
        return;
    }
    if (s.info.frames != m_timelineFrames)
        FillTimeline();  // the open recording's bar grows as it is written
    // A Matroska copy's picture keeps its own time, which the mark shows as the label does.
    const int64_t offsetMs = IsMatroskaPath(m_openPath) && s.pictureMs >= 0
                                 ? static_cast<int64_t>(std::floor(s.pictureMs + 0.5))
                                 : FrameMs(s.position, s.Rate());
    m_timeline->SetPosition(int(m_openRecording.camera), m_openRecording.firstFrameMs + offsetMs);
}

bool CPlayerDlg::GoToMoment(int camera, int64_t ms)
{
    const std::vector<TimelineRow> rows = TimelineRows();
    const auto row = std::find_if(rows.begin(), rows.end(), [camera](const TimelineRow& r) { return r.camera == camera; });
    const int64_t slack = std::max<int64_t>(0, m_timeline->MsOfX(kClickSlackPx) - m_timeline->MsOfX(0));
    const TimelineTarget t = row == rows.end() ? TimelineTarget() : ResolveTimelineClick(*row, ms, slack);
    const QString who = CameraText(uint64_t(std::max(0, camera)));
    if (t.kind == TimelineTarget::Nothing || t.recording >= m_listing.recordings.size()) {
        SetStatus(tr("这个时间以后这一天没有这个摄像头的录像：") + who + " " + ClockText(ms));
        return false;
    }
    const RecordingFile& r = m_listing.recordings[t.recording];
    OpenRecordingAt(t.recording, t.ms - r.firstFrameMs);
    if (t.kind == TimelineTarget::NextRecording)
        SetStatus(tr("这个时间没有录像，已跳到下一段录像的开始：") + who + " " + ClockText(t.ms));
    else
        SetStatus(QString());
    return true;
}

void CPlayerDlg::OpenRecordingAt(size_t index, int64_t offsetMs)
{
    const RecordingFile r = m_listing.recordings[index];
    offsetMs = std::max<int64_t>(0, offsetMs);
    if (r.path != m_openPath)
        SelectRecording(r.name);
    if (r.path != m_openPath)
        return;
    // The frame on screen at that moment; once the recording is open when it is not yet.
    if (m_shown.phase == DecoderState::Ready && m_shown.Rate().Valid())
        m_decoder->Seek(FirstFrameAtOrAfterMs(offsetMs, m_shown.Rate()));
    else
        m_pendingSeekMs = offsetMs;
}
