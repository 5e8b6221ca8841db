// The recording state as the main window shows it: its own status-bar pane with the record
// folder's free space beside it, the window title, the notification icon (a red dot while
// recording, the state in the tool tip) and the icon's balloons while the window is hidden.
#include "app/WardexDlg.h"

#include "devices/PreviewCell.h"
#include "engine/CameraChannel.h"
#include "engine/EngineState.h"
#include "engine/FreeSpace.h"
#include "settings/SettingsStore.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QStringList>
#include <QSystemTrayIcon>

namespace {
const QColor kRecordingRed(220, 30, 30);

void SystemShowMessage(QSystemTrayIcon* icon, const QString& title, const QString& text)
{
    icon->showMessage(title, text, QSystemTrayIcon::Information, 10000);
}

QPixmap RedDot(int size)
{
    QPixmap dot(size, size);
    dot.fill(Qt::transparent);
    QPainter p(&dot);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, std::max(1, size / 10)));
    p.setBrush(kRecordingRed);
    p.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
    return dot;
}

// The program's icon with a red dot in its lower right corner.
QIcon RecordingVariant(const QIcon& base)
{
    QIcon out;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pm = base.pixmap(size, size);
        if (pm.isNull()) {
            pm = QPixmap(size, size);
            pm.fill(Qt::transparent);
        }
        pm = pm.scaled(size, size);
        QPainter p(&pm);
        const int d = std::max(6, size / 2);
        p.drawPixmap(size - d, size - d, RedDot(d));
        p.end();
        out.addPixmap(pm);
    }
    return out;
}

qint64 SteadyMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}
}  // namespace

void (*CWardexDlg::s_showMessage)(QSystemTrayIcon*, const QString&, const QString&) = SystemShowMessage;

void CWardexDlg::SetEngineTimer(bool on)
{
    if (on) {
        m_engineTimer.start();
        // A segment that follows the last one goes on with the same run: no second notice.
        if (!m_runActive) {
            m_runActive = true;
            m_startNoticeDue = true;
            m_startNoticeSinceMs = SteadyMs();
            m_lostNoticed.clear();
        }
        m_stateTimer.start();
        RefreshFreeSpace();
    } else {
        m_engineTimer.stop();
    }
    // Read after the engine's step has finished: the end of a segment and the start of the next
    // are one step, and the state does not flicker between them.
    QMetaObject::invokeMethod(this, [this] { RefreshRecordingState(); }, Qt::QueuedConnection);
}

QString CWardexDlg::NotRecordingLine(const CameraChannel& ch)
{
    const CPreviewCell* cell = ch.cell;
    const QString who = cell && !cell->CaptionText().isEmpty() ? cell->CaptionText() : QStringLiteral("#%1").arg(ch.number);
    QString why;
    if (cell)
        why = cell->GetNotice(CPreviewCell::NoticeRecording);
    if (why.isEmpty() && cell && cell->IsSignalLost()) {
        // Under the time the cell says why the camera gives no picture, when it knows.
        QStringList detail = cell->SignalLostTime().split('\n', Qt::SkipEmptyParts);
        why = CPreviewCell::SignalLostText();
        if (detail.size() > 1)
            why += tr("（%1）").arg(detail.mid(1).join(QStringLiteral("；")));
    }
    if (why.isEmpty())
        why = tr("正在打开摄像头");
    return tr("%1：%2").arg(who, why);
}

void CWardexDlg::RefreshRecordingState()
{
    int cameras = 0;
    QString reason;  // why a camera of the run does not record (its cell's notice)
    QStringList missing;
    if (m_bIdle.load() == 1) {
        if (m_runActive)
            RefreshFreeSpace();  // what the run has left
        m_runActive = false;
        m_startNoticeDue = false;
        m_stateTimer.stop();
    } else {
        ReportThreadRefusal();
        for (CameraChannel* ch : g_channels) {
            const int state = ch->recordState.load();
            if (state == CameraChannel::Recording) {
                ++cameras;
                continue;
            }
            if (ch->cell && reason.isEmpty())  // waiting for the disk, or never started (no thread)
                reason = ch->cell->GetNotice(CPreviewCell::NoticeRecording);
            missing << NotRecordingLine(*ch);
        }
    }
    // The pane's tool tip names every camera of the run that does not record, and why.
    const QString tip = missing.isEmpty() ? QString() : tr("未录像的摄像头：") + '\n' + missing.join('\n');
    const bool recording = cameras > 0;
    const bool faultBegan = !reason.isEmpty() && m_stateReason.isEmpty();
    const bool changed = recording != m_stateRecording || cameras != m_stateCameras || reason != m_stateReason ||
                         tip != m_stateTip || (m_wndStatusBar && m_wndStatusBar->GetText(kStatePane).isEmpty());
    m_stateTip = tip;
    m_stateRecording = recording;
    m_stateCameras = cameras;
    m_stateReason = reason;
    if (changed) {
        if (m_wndStatusBar) {
            m_wndStatusBar->SetPaneMark(kStatePane, recording ? RedDot(10) : QPixmap());
            m_wndStatusBar->SetText(kStatePane, recording ? tr("录像中：%1 路").arg(cameras) : tr("未录像"));
        }
        if (m_wndStatusBar)
            m_wndStatusBar->Pane(kStatePane)->setToolTip(tip);
        const QString title = QString::fromStdString(g_strTitle);
        setWindowTitle(recording ? title + " - " + tr("录像中") : title);
        ApplyTrayState();
    }
    // As for a lost camera: the hidden window's icon says that recording stopped, and why.
    if (faultBegan && !isVisible() && !m_exitBegun) {
        const qint64 now = SteadyMs();
        if (m_faultNoticedMs < 0 || now - m_faultNoticedMs >= kLostNoticeGapMs) {
            m_faultNoticedMs = now;
            ShowTrayMessage(tr("录像中断：%1").arg(reason));
        }
    }
    // The notice counts the run's cameras: it waits until every one records, or until the launcher
    // has opened them all and the stragglers have had time for a first frame.
    const bool settled = cameras == static_cast<int>(g_channels.size()) ||
                         (CamerasLaunched() && SteadyMs() - m_startNoticeSinceMs > kStartNoticeWaitMs);
    if (recording && m_startNoticeDue && settled) {
        m_startNoticeDue = false;
        if (!isVisible())
            ShowTrayMessage(tr("录像已开始：%1 路摄像头").arg(cameras));
    }
}

void CWardexDlg::ApplyTrayState()
{
    if (!m_tray)
        return;
    if (m_stateRecording && m_recordingIcon.isNull())
        m_recordingIcon = RecordingVariant(m_hIcon);
    m_tray->setIcon(m_stateRecording ? m_recordingIcon : m_hIcon);
    QString state = m_stateRecording ? tr("录像中：%1 路摄像头").arg(m_stateCameras) : tr("未录像");
    if (!m_stateReason.isEmpty())
        state += tr("（%1）").arg(m_stateReason);
    QString tip = (QString::fromStdString(g_strTitle) + " - " + state).left(127);
    if (!m_lastEventText.isEmpty())
        tip += "\n" + m_lastEventText;
    m_tray->setToolTip(tip.left(255));
}

void CWardexDlg::ShowTrayMessage(const QString& text)
{
    if (m_tray && s_showMessage)
        s_showMessage(m_tray, QString::fromStdString(g_strTitle), text);
}

void CWardexDlg::OnCameraLost(int number, const QString& name)
{
    if (m_exitBegun || isVisible())
        return;
    const qint64 now = SteadyMs();
    auto it = m_lostNoticed.find(number);
    if (it != m_lostNoticed.end() && now - it->second < kLostNoticeGapMs)
        return;
    m_lostNoticed[number] = now;
    // Filled in one pass (multi-argument arg): a camera name may hold "%1" and the like. The
    // silently started run knows its cameras by number only.
    const QString n = QString::number(number);
    ShowTrayMessage(name.isEmpty() ? tr("摄像头 #%1 无视频信号").arg(n) : tr("摄像头 #%1（%2）无视频信号").arg(n, name));
}

void CWardexDlg::RefreshFreeSpace()
{
    if (!m_wndStatusBar)
        return;
    const std::string folder = m_strSaveFolder.empty() ? theSettings.savepath : m_strSaveFolder;
    DiskSpace space;
    const DiskQuery disk = CurrentDiskQuery();
    QString text = tr("剩余空间未知");
    if (!folder.empty() && disk.freeSpace && disk.freeSpace(folder, space))
        text = tr("剩余 %1 GB").arg(QString::number(static_cast<double>(space.availableBytes) / 1073741824.0, 'f', 1));
    m_wndStatusBar->SetText(kFreeSpacePane, text);
    ApplyFreeSpaceTip();  // the pane's text set its tip anew
}
