// The events of a run as the main window tells them: a line on stderr for each (headless runs
// show nothing else), the cell's mark while its camera sees motion, the notification icon's tool
// tip, and a balloon with the event's picture while the window is hidden.
#include "app/WardexDlg.h"

#include "devices/PreviewCell.h"
#include "engine/EngineState.h"
#include "platform/QueuedHandover.h"
#include "settings/SettingsStore.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdio>

namespace {

void SystemShowPictureMessage(QSystemTrayIcon* icon, const QString& title, const QString& text, const QIcon& picture)
{
    icon->showMessage(title, text, picture, 10000);
}

qint64 EventSteadyMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

QString TimeOf(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy-MM-dd HH:mm:ss");
}

// One line for stderr, the same in every language: when, which camera, what, and where it lies.
std::string LogLine(const EngineEvent& e)
{
    QString line = QString("%1 event %2 camera %3")
                       .arg(TimeOf(e.startMs), e.kind == EngineEvent::Face ? "face" : "motion",
                            QString::number(e.camera));
    if (!e.name.isEmpty())
        line += " (" + e.name + ")";
    line += QString(" strength %1").arg(e.strength, 0, 'f', 3);
    if (!e.recording.empty())
        line += QString(" in %1 at %2 s").arg(QString::fromStdString(e.recording)).arg(e.offsetMs / 1000.0, 0, 'f', 1);
    return line.toStdString();
}

}  // namespace

void (*CWardexDlg::s_showPictureMessage)(QSystemTrayIcon*, const QString&, const QString&,
                                         const QIcon&) = SystemShowPictureMessage;

void CWardexDlg::EventFound(const EngineEvent& event)
{
    QPointer<CWardexDlg> self(this);
    QueueCall(this, [self, event] {
        if (self)
            self->OnEngineEvent(event);
    });
}

void CWardexDlg::OnEngineEvent(const EngineEvent& e)
{
    if (e.kind == EngineEvent::Motion && g_previewCells) {
        for (CPreviewCell* cell : *g_previewCells)
            if (cell->CameraNumber() == e.camera)
                cell->SetMotion(!e.ended);
    }
    if (e.ended)
        return;
    std::fprintf(stderr, "%s\n", LogLine(e).c_str());
    std::fflush(stderr);

    const QString camera = e.name.isEmpty() ? tr("摄像头 #%1").arg(e.camera)
                                            : tr("摄像头 #%1（%2）").arg(QString::number(e.camera), e.name);
    const QString what = e.kind == EngineEvent::Face ? tr("发现人脸") : tr("发现移动");
    m_lastEventText = tr("最近事件：%1 %2 %3").arg(TimeOf(e.startMs), camera, what);
    ApplyTrayState();

    if (m_exitBegun || isVisible() || !m_tray)
        return;
    const qint64 now = EventSteadyMs();
    auto it = m_eventNoticed.find(e.camera);
    if (it != m_eventNoticed.end() && now - it->second < kEventNoticeGapMs)
        return;
    m_eventNoticed[e.camera] = now;
    const QString text = camera + " " + what;
    QPixmap thumb;
    if (!e.thumbnail.isEmpty() && thumb.loadFromData(e.thumbnail, "JPEG") && s_showPictureMessage)
        s_showPictureMessage(m_tray, QString::fromStdString(g_strTitle), text, QIcon(thumb));
    else
        ShowTrayMessage(text);
}
