/*
 * Browses a record folder one day at a time, plays the chosen recording and shows photos. FillDays
 * lists the days and FillDay lists one day's recordings and photos, sets the timeline and event
 * list, and starts measuring the recordings' lengths. Choosing a row opens the file in the
 * decoder. The measurer and the decoder report through QueueCall, and each report carries a batch
 * or open serial that is checked against the current one, so reports about an earlier listing or
 * file are dropped. A one-second timer compares the files a running recording writes with the last
 * list seen and measures them again. ShowState redraws every control from m_shown, the last
 * decoder state taken.
 */
#include "app/PlayerDlg.h"
#include "platform/QueuedHandover.h"
#include "platform/DialogFrame.h"

#include "app/DayTimeline.h"
#include "app/PlayerEvents.h"
#include "app/PlayerView.h"
#include "devices/CameraNumbers.h"
#include "engine/CameraChannel.h"
#include "engine/MonitorEngine.h"
#include "media/EventStore.h"
#include "media/MatroskaInfo.h"
#include "media/PlaybackClock.h"
#include "options/OptionsMessageBox.h"
#include "platform/UiText.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

// A QPointer, so Instance() returns null once the dialog has been destroyed.
QPointer<CPlayerDlg> s_instance;

QString U8(const std::string& s) { return QString::fromStdString(s); }

QString TimeText(int h, int m, int s) { return QString::asprintf("%02d:%02d:%02d", h, m, s); }

QString FailureText(DecoderState::Failure f)
{
    switch (f) {
    case DecoderState::NotPlayable: return UiText("CPlayerDlg", "无法播放：这不是可以播放的录像文件。");
    case DecoderState::NoFrames: return UiText("CPlayerDlg", "这个录像文件里还没有画面。");
    case DecoderState::DecoderFailed: return UiText("CPlayerDlg", "无法解码这个录像文件。");
    case DecoderState::NoThread: return UiText("CPlayerDlg", "无法启动解码线程，请关闭一些程序后再试。");
    default: return "";
    }
}

}  // namespace

CPlayerDlg::CPlayerDlg(std::string recordFolder, FilesInUse filesInUse, QWidget* parent)
    : QDialog(parent, kDialogFrameFlags), m_recordFolder(std::move(recordFolder)), m_filesInUse(std::move(filesInUse))
{
    // The folder always ends in '/', which makes SetRecordFolder compare both the old and the new
    // folder in the same form.
    if (!m_recordFolder.empty() && m_recordFolder.back() != '/')
        m_recordFolder += '/';
    BuildControls();
    // QueueCall hands each measurement to the dialog's event loop; the info is captured by value
    // so the call does not depend on the measurer's storage.
    m_measurer = std::make_unique<RecordingMeasurer>([this](uint64_t batch, size_t index, bool ok, const AviInfo& info) {
        QueueCall(this, [this, batch, index, ok, info] { OnMeasured(batch, index, ok, info); });
    });
    m_decoder = std::make_unique<RecordingDecoder>(
        [this] { QueueCall(this, [this] { OnDecoderState(); }); });
    // The rows are first drawn with the run as it is now: a run that ends before the first look
    // must still change them.
    if (m_filesInUse)
        m_lastInUse = m_filesInUse();
    m_inUseTimer.setInterval(1000);
    connect(&m_inUseTimer, &QTimer::timeout, this, [this] { CheckInUse(); });
    m_inUseTimer.start();
    m_clock.start();
    s_instance = this;
    Refresh();
    ShowState();
}

CPlayerDlg::~CPlayerDlg()
{
    // The worker threads end before anything they report to goes away.
    m_decoder.reset();
    m_measurer.reset();
}

CPlayerDlg* CPlayerDlg::Instance() { return s_instance.data(); }

void CPlayerDlg::Refresh()
{
    FillDays();
}

void CPlayerDlg::SetRecordFolder(const std::string& folder)
{
    const std::string before = m_recordFolder;
    m_recordFolder = folder;
    if (!m_recordFolder.empty() && m_recordFolder.back() != '/')
        m_recordFolder += '/';
    if (m_recordFolder != before)
        m_timeline->SetDay(0, 0);  // another folder's day opens on its own recordings
    Refresh();
}

void CPlayerDlg::FillDays()
{
    // The day shown before is looked up by name after the folder is listed again; if it is gone
    // the first day is used, and -1 when there are no days.
    const std::string keep = m_day.name;
    m_days = ListRecordingDays(m_recordFolder);
    int row = m_days.empty() ? -1 : 0;
    {
        // The blocker keeps the rebuild from emitting selection signals; FillDay runs once,
        // explicitly, after the list is complete.
        QSignalBlocker block(m_dayList);
        m_dayList->clear();
        for (size_t i = 0; i < m_days.size(); ++i) {
            const RecordingDay& d = m_days[i];
            // A day with no recording path holds only photos.
            m_dayList->addItem(d.path.empty() ? U8(d.name) + tr("（仅照片）") : U8(d.name));
            if (d.name == keep)
                row = static_cast<int>(i);
        }
        m_dayList->setCurrentRow(row);
    }
    if (m_days.empty())
        SetStatus(tr("录像文件夹里还没有录像：") + U8(m_recordFolder));
    FillDay();
}

void CPlayerDlg::FillDay()
{
    const int row = m_dayList->currentRow();
    // A row out of range gives an empty day, and then no listing is read.
    m_day = row >= 0 && row < static_cast<int>(m_days.size()) ? m_days[static_cast<size_t>(row)] : RecordingDay();
    m_listing = m_day.name.empty() ? DayListing() : ListRecordingDay(m_recordFolder, m_day);
    // Every row starts as not measured; StartMeasuring below fills them in as reports arrive.
    m_measured.assign(m_listing.recordings.size(), Measured());
    m_cameraNames = CameraNumbers::StoredNames();
    {
        QSignalBlocker block(m_fileList);
        m_fileList->clear();
        for (size_t i = 0; i < m_listing.recordings.size(); ++i) {
            const RecordingFile& r = m_listing.recordings[i];
            auto* item = new QTreeWidgetItem(m_fileList);
            item->setText(0, TimeText(r.hour, r.minute, r.second));
            item->setText(1, CameraText(r.camera));
            item->setData(0, Qt::UserRole, static_cast<int>(i));
            item->setToolTip(0, U8(r.path));
        }
        // The recording already open is selected again with signals still blocked, so the decoder
        // is not reopened.
        const int open = RowOfPath(m_openPath);
        if (open >= 0)
            m_fileList->setCurrentItem(m_fileList->topLevelItem(open));
    }
    {
        QSignalBlocker block(m_photoList);
        m_photoList->clear();
        for (const PhotoFile& p : m_listing.photos) {
            auto* item = new QListWidgetItem(TimeText(p.hour, p.minute, p.second) + "  " + CameraText(p.camera));
            item->setToolTip(U8(p.path));
            m_photoList->addItem(item);
        }
    }
    for (size_t i = 0; i < m_listing.recordings.size(); ++i)
        UpdateRow(i);
    if (m_day.year > 0) {
        // LocalTime gives seconds, so the day's start is multiplied by 1000 to get milliseconds.
        const int64_t dayStart = int64_t(LocalTime(m_day.year, m_day.month, m_day.day, 0, 0, 0)) * 1000;
        m_timeline->SetDay(dayStart, dayStart + 86400 * 1000);
        m_events->ShowDay(m_recordFolder, dayStart, dayStart + 86400 * 1000);  // a DST day is listed by its start
    } else {
        m_timeline->SetDay(0, 0);
        m_events->ShowDay({}, 0, 0);
    }
    FillTimeline();
    StartMeasuring();
    ShowState();
}

bool CPlayerDlg::GoToEvent(const EventRecord& e)
{
    const size_t slash = e.recording.find('/');
    if (slash == std::string::npos || e.recording.substr(0, slash) != m_day.name ||
        !SelectRecording(e.recording.substr(slash + 1))) {
        SetStatus(tr("这个事件的录像已不在：") + U8(e.recording));
        return false;
    }
    return GoToTime(QString::fromStdString(FormatTime("%H:%M:%S", static_cast<time_t>(e.startMs / 1000))));
}

void CPlayerDlg::StartMeasuring(bool onlyInUse)
{
    std::vector<std::string> paths;
    m_measureRows.clear();
    for (size_t i = 0; i < m_listing.recordings.size(); ++i) {
        const RecordingFile& r = m_listing.recordings[i];
        if (onlyInUse && !InUse(r.path))
            continue;
        paths.push_back(r.path);
        // m_measureRows maps each path's index in the batch to its row in the listing, because the
        // onlyInUse batches skip rows.
        m_measureRows.push_back(i);
    }
    m_lastMeasureMs = m_clock.elapsed();
    if (paths.empty() && onlyInUse)
        return;
    // Each Start returns a new batch number, which OnMeasured compares against.
    m_measureBatch = m_measurer->Start(std::move(paths));
}

void CPlayerDlg::OnMeasured(uint64_t batch, size_t index, bool ok, const AviInfo& info)
{
    // Reports from an older batch, or with an index outside the current mapping, are ignored.
    if (batch != m_measureBatch || index >= m_measureRows.size())
        return;
    const size_t row = m_measureRows[index];
    if (row >= m_measured.size())
        return;
    m_measured[row] = {true, ok, info};
    // A measured first-picture time replaces the recording's start, which moves its bar on the
    // timeline.
    if (ok && info.firstPictureMs > 0)
        UseFirstPictureMs(row, info.firstPictureMs);
    UpdateRow(row);
    FillTimeline();
}

void CPlayerDlg::UpdateRow(size_t index)
{
    QTreeWidgetItem* item = m_fileList->topLevelItem(static_cast<int>(index));
    if (!item || index >= m_listing.recordings.size())
        return;
    const RecordingFile& r = m_listing.recordings[index];
    Measured m = index < m_measured.size() ? m_measured[index] : Measured();
    // The recording on screen is measured by its decoder as it goes, which is newer.
    if (r.path == m_openPath && m_shown.phase == DecoderState::Ready)
        m = {true, true, m_shown.info};
    const bool inUse = InUse(r.path);
    QString length = "……", note;
    if (m.done && !m.ok)
        length = inUse ? "0:00" : tr("无法读取");  // a run's file may not have reached the disk yet
    else if (m.done)
        length = U8(FormatLength(FrameSecond(m.info.frames, {m.info.rate, m.info.scale})));
    if (inUse)
        note = tr("正在录像");
    else if (m.done && m.ok && !m.info.closed)
        note = tr("未正常结束");
    item->setText(2, length);
    item->setText(3, note);
}

int CPlayerDlg::RowOfPath(const std::string& path) const
{
    // An empty path matches no row, so nothing is selected when no recording is open.
    for (size_t i = 0; i < m_listing.recordings.size(); ++i)
        if (!path.empty() && m_listing.recordings[i].path == path)
            return static_cast<int>(i);
    return -1;
}

bool CPlayerDlg::InUse(const std::string& path) const
{
    // Without a callback no file counts as in use.
    return m_filesInUse && !path.empty() && IsFileInUse(path, m_filesInUse());
}

bool CPlayerDlg::SelectDay(const std::string& name)
{
    for (size_t i = 0; i < m_days.size(); ++i) {
        if (m_days[i].name == name) {
            m_dayList->setCurrentRow(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

bool CPlayerDlg::SelectRecording(const std::string& fileName)
{
    for (size_t i = 0; i < m_listing.recordings.size(); ++i) {
        if (m_listing.recordings[i].name == fileName) {
            m_fileList->setCurrentItem(m_fileList->topLevelItem(static_cast<int>(i)));
            return true;
        }
    }
    return false;
}

bool CPlayerDlg::SelectPhoto(const std::string& fileName)
{
    for (size_t i = 0; i < m_listing.photos.size(); ++i) {
        if (m_listing.photos[i].name == fileName) {
            m_photoList->setCurrentRow(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

void CPlayerDlg::OnRecordingChosen()
{
    QTreeWidgetItem* item = m_fileList->currentItem();
    if (!item)
        return;
    const auto index = static_cast<size_t>(item->data(0, Qt::UserRole).toInt());
    if (index >= m_listing.recordings.size())
        return;
    const RecordingFile& r = m_listing.recordings[index];
    // Choosing the recording already open does not reopen it, so the playback position is kept.
    if (r.path == m_openPath)
        return;
    {
        QSignalBlocker block(m_photoList);
        m_photoList->setCurrentRow(-1);
    }
    m_openRecording = r;
    m_openPath = r.path;
    m_pendingSeekMs = -1;
    m_openInUse = InUse(r.path);
    // The new serial makes OnDecoderState ignore states still arriving for the previous file.
    ++m_openSerial;
    m_shown = DecoderState();
    m_shown.phase = DecoderState::Opening;
    m_decoder->Open(r.path, m_openInUse);
    // The combo's rows 0, 1 and 2 give speeds 1, 2 and 4; max(0, ...) turns "no row" (-1) into
    // speed 1.
    m_decoder->SetSpeed(1 << std::max(0, m_speedCombo->currentIndex()));
    SetStatus(QString());
    ShowState();
}

void CPlayerDlg::OnPhotoChosen()
{
    const int row = m_photoList->currentRow();
    if (row < 0 || row >= static_cast<int>(m_listing.photos.size()))
        return;
    const PhotoFile& p = m_listing.photos[static_cast<size_t>(row)];
    {
        QSignalBlocker block(m_fileList);
        m_fileList->setCurrentItem(nullptr);
    }
    // Closing the decoder and clearing m_openPath makes any late decoder report fail the check in
    // OnDecoderState.
    m_decoder->Close();
    m_openPath.clear();
    m_openRecording = RecordingFile();
    m_shown = DecoderState();
    ShowState();
    m_dayTabs->setCurrentWidget(m_photoList);
    m_photo = QImage(U8(p.path));
    if (m_photo.isNull()) {
        m_view->SetText(tr("无法打开这张照片：") + U8(p.name));
        return;
    }
    m_view->SetImage(m_photo);
    SetStatus(tr("照片：") + U8(p.path));
}

void CPlayerDlg::OnDecoderState()
{
    if (!m_decoder)
        return;
    DecoderState st = m_decoder->TakeState();
    // States for an earlier serial, or any state once a photo has replaced the recording, are
    // ignored.
    if (st.serial != m_openSerial || m_openPath.empty())
        return;
    m_shown = std::move(st);
    if (m_shown.info.firstPictureMs > 0 && RowOfPath(m_openPath) >= 0)
        UseFirstPictureMs(static_cast<size_t>(RowOfPath(m_openPath)), m_shown.info.firstPictureMs);
    // A seek that GoToTime asked for before the file was open is carried out on the first Ready
    // state, then cleared.
    if (m_pendingSeekMs >= 0 && m_shown.phase == DecoderState::Ready) {
        m_decoder->Seek(FirstFrameAtOrAfterMs(m_pendingSeekMs, m_shown.Rate()));
        m_pendingSeekMs = -1;
    }
    ShowState();
}

void CPlayerDlg::ShowState()
{
    const DecoderState& s = m_shown;
    const bool ready = s.phase == DecoderState::Ready;
    ShowTimelinePosition();
    // Playback controls work only on an opened, readable recording; delete depends only on a
    // selected row.
    for (QWidget* w : std::initializer_list<QWidget*>{m_playButton, m_prevButton, m_nextButton, m_slider, m_gotoButton})
        w->setEnabled(ready);
    m_deleteButton->setEnabled(m_fileList->currentItem() != nullptr);
    m_playButton->setText(s.playing ? tr("暂停") : tr("播放"));
    if (m_openPath.empty()) {
        if (m_photoList->currentRow() < 0)
            m_view->SetText(m_listing.recordings.empty() ? tr("这一天没有录像") : tr("请在左侧选择录像文件"));
        m_wallClock->clear();
        m_positionText->clear();
        return;
    }
    switch (s.phase) {
    case DecoderState::Opening:
        m_view->SetText(s.waiting ? tr("正在等待录像写入第一批画面……") : tr("正在打开……"));
        break;
    case DecoderState::Failed:
        m_view->SetText(FailureText(s.failure));
        break;
    case DecoderState::Ready:
        if (!s.image.empty()) {
            // The picture refers to the frame's pixels, which m_frameMat keeps until the next one.
            m_frameMat = s.image;
            // The step is passed as bytes per line, so rows with padding are still shown
            // correctly.
            m_frameImage = QImage(m_frameMat.data, m_frameMat.cols, m_frameMat.rows,
                                  static_cast<qsizetype>(m_frameMat.step), QImage::Format_BGR888);
            m_view->SetImage(m_frameImage);
        }
        break;
    default:
        break;
    }
    if (!ready) {
        m_wallClock->clear();
        m_positionText->clear();
        return;
    }
    const FrameRate rate = s.Rate();
    const int64_t last = std::max<int64_t>(0, s.info.frames - 1);
    // While the user holds the slider, its range and value are left alone so the drag is not
    // overwritten.
    if (!m_slider->isSliderDown()) {
        m_updatingSlider = true;
        m_slider->setRange(0, static_cast<int>(std::min<int64_t>(last, INT32_MAX)));
        m_slider->setValue(static_cast<int>(std::min<int64_t>(s.position, INT32_MAX)));
        // A page step is ten seconds of frames: at 30/1 that is 300 frames, and 10 frames when the
        // rate is not valid.
        m_slider->setPageStep(std::max(1, static_cast<int>(rate.Valid() ? 10 * rate.rate / rate.scale : 10)));
        m_updatingSlider = false;
        m_wallClock->setText(WallClockText());
    }
    m_positionText->setText(U8(FormatLength(FrameSecond(s.position, rate)) + " / " +
                               FormatLength(FrameSecond(s.info.frames, rate))));
    if (s.seeking)
        SetStatus(tr("正在定位……（这个录像没有索引，要从头读起）"));
    else if (s.waiting)
        SetStatus(tr("已播放到录像正在写入的位置，等待新的画面……"));
    else if (s.atEnd)
        SetStatus(tr("已播放到录像末尾"));
    else if (m_statusIsPlayback)
        SetStatus(QString());
    // Recording that the status text came from playback lets it be cleared once playback is normal
    // again, without wiping other messages.
    m_statusIsPlayback = s.seeking || s.waiting || s.atEnd;
    const int row = RowOfPath(m_openPath);
    if (row >= 0)
        UpdateRow(static_cast<size_t>(row));
}

QString CPlayerDlg::WallClockText() const
{
    if (m_shown.phase != DecoderState::Ready || m_openRecording.path.empty() || m_shown.position < 0)
        return QString();
    // A Matroska copy keeps each picture's own time: the label names the moment of the picture on
    // screen, which may lie before its position (a camera's pictures do not come at the grid's pace).
    if (IsMatroskaPath(m_openRecording.path) && m_shown.pictureMs >= 0) {
        // The picture time is rounded to the nearest millisecond before it is added to the start.
        const int64_t ms = m_openRecording.firstFrameMs + static_cast<int64_t>(std::floor(m_shown.pictureMs + 0.5));
        // For negative ms the division is rounded down: -1 ms gives (-1000)/1000 = -1 second
        // rather than 0.
        return U8(FormatTime("%Y-%m-%d %H:%M:%S", static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000)));
    }
    // Other files take their time from the frame position and the rate.
    return U8(FormatTime("%Y-%m-%d %H:%M:%S", FrameWallTime(m_openRecording.firstFrameMs, m_shown.position, m_shown.Rate())));
}

void CPlayerDlg::UseFirstPictureMs(size_t row, int64_t ms)
{
    // A Matroska copy names the moment of its first picture itself, which is what its positions
    // count from (the file's name and creation time lie seconds before it).
    if (row >= m_listing.recordings.size() || m_listing.recordings[row].firstFrameMs == ms)
        return;
    m_listing.recordings[row].firstFrameMs = ms;
    if (m_listing.recordings[row].path == m_openRecording.path)
        m_openRecording.firstFrameMs = ms;
    FillTimeline();
}

QString CPlayerDlg::StatusText() const { return m_status->text(); }

void CPlayerDlg::SetStatus(const QString& text) { m_status->setText(text); }

const RecordingFile* CPlayerDlg::CurrentRecording() const
{
    return m_openRecording.path.empty() ? nullptr : &m_openRecording;
}

void CPlayerDlg::TogglePlay()
{
    if (m_shown.phase != DecoderState::Ready)
        return;
    if (m_shown.playing)
        m_decoder->Pause();
    else
        m_decoder->Play();
}

void CPlayerDlg::StepFrame(int delta)
{
    if (m_shown.phase == DecoderState::Ready)
        m_decoder->Step(delta);
}

void CPlayerDlg::SetSpeed(int speed)
{
    m_decoder->SetSpeed(speed);
    // Speeds of 4 and above map to row 2, 2 and 3 to row 1, anything else to row 0.
    const int index = speed >= 4 ? 2 : speed >= 2 ? 1 : 0;
    if (m_speedCombo->currentIndex() != index) {
        // Blocked so that setting the row here does not emit the combo's change signal.
        QSignalBlocker block(m_speedCombo);
        m_speedCombo->setCurrentIndex(index);
    }
}

void CPlayerDlg::SeekFrame(int64_t frame)
{
    if (m_shown.phase == DecoderState::Ready)
        m_decoder->Seek(frame);
}

bool CPlayerDlg::GoToTime(const QString& text)
{
    TypedTime typed;
    if (!ParseTypedTime(text.toStdString(), typed)) {
        SetStatus(tr("请输入要跳转到的时间，如 14:32 或 14:32:10"));
        return false;
    }
    if (typed.hasDate) {
        // A typed date must name a listed day, and that day is selected before the time is looked
        // up.
        const std::string day = QString::asprintf("%04d-%02d-%02d", typed.year, typed.month, typed.day).toStdString();
        if (day != m_day.name && !SelectDay(day)) {
            SetStatus(tr("没有这一天的录像：") + U8(day));
            return false;
        }
    }
    // In the recording on screen, when it holds that moment.
    const RecordingFile* current = CurrentRecording();
    time_t when = 0;
    // The open recording is tried first, with its length taken from the decoder's frame count.
    if (current && m_shown.phase == DecoderState::Ready && m_shown.Rate().Valid() &&
        ResolveTypedTime(typed, current->firstFrameMs, FrameMs(m_shown.info.frames, m_shown.Rate()), when)) {
        m_decoder->Seek(FirstFrameAtOrAfterMs(int64_t(when) * 1000 - current->firstFrameMs, m_shown.Rate()));
        SetStatus(QString());
        return true;
    }
    // Otherwise the recording of the same camera that day (any camera when none is open) that
    // began last before that moment.
    const bool sameCamera = current && current->path.rfind(m_day.path, 0) == 0 && !m_day.path.empty();
    int best = -1;
    time_t bestWhen = 0;
    for (size_t i = 0; i < m_listing.recordings.size(); ++i) {
        const RecordingFile& r = m_listing.recordings[i];
        if (sameCamera && r.camera != current->camera)
            continue;
        time_t t = 0;
        const Measured& m = m_measured[i];
        const int64_t lengthMs = m.done && m.ok ? FrameMs(m.info.frames, {m.info.rate, m.info.scale})
                                                : int64_t(48) * 3600 * 1000;  // not measured yet: try it
        if (ResolveTypedTime(typed, r.firstFrameMs, lengthMs, t) &&
            (best < 0 || r.firstFrameMs > m_listing.recordings[static_cast<size_t>(best)].firstFrameMs)) {
            best = static_cast<int>(i);
            bestWhen = t;
        }
    }
    if (best < 0) {
        SetStatus(tr("没有这个时间的录像：") + text.trimmed());
        return false;
    }
    // A copy, since the listing entry is used after the selection has changed.
    const RecordingFile r = m_listing.recordings[static_cast<size_t>(best)];
    SelectRecording(r.name);
    // The seek follows once the recording is open (the decoder keeps it within what it holds).
    if (m_openPath == r.path)
        m_pendingSeekMs = std::max<int64_t>(0, int64_t(bestWhen) * 1000 - r.firstFrameMs);
    SetStatus(QString());
    return true;
}

void CPlayerDlg::CheckInUse()
{
    // A run started or ended: the notes change, and the files it wrote are measured again.
    std::vector<std::string> files = m_filesInUse ? m_filesInUse() : std::vector<std::string>();
    // The lists are compared in order, so the same files in another order also count as a change.
    if (files != m_lastInUse) {
        m_lastInUse = std::move(files);
        for (size_t i = 0; i < m_listing.recordings.size(); ++i)
            UpdateRow(i);
        StartMeasuring();
    } else if (!m_lastInUse.empty() && m_clock.elapsed() - m_lastMeasureMs >= kLiveMeasureMs) {
        // The files being written grow: their lengths are measured again now and then.
        StartMeasuring(true);
    }
    if (!m_lastInUse.empty())
        FillTimeline();  // the bars of the recordings being written reach up to now
    if (m_openPath.empty())
        return;
    // Only a change in whether the open file is being written goes further.
    const bool inUse = InUse(m_openPath);
    if (inUse == m_openInUse)
        return;
    m_openInUse = inUse;
    // The decoder is told whether the file is still growing.
    m_decoder->SetBeingWritten(inUse);
    const int row = RowOfPath(m_openPath);
    if (row >= 0)
        UpdateRow(static_cast<size_t>(row));
}

void CPlayerDlg::closeEvent(QCloseEvent* e)
{
    // Playback is paused before the dialog closes.
    if (m_decoder)
        m_decoder->Pause();
    QDialog::closeEvent(e);
}
