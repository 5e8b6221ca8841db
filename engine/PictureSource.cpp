#include "engine/PictureSource.h"

#include "devices/PreviewCell.h"
#include "engine/CameraChannel.h"
#include "engine/ChannelReports.h"
#include "engine/ChannelSource.h"
#include "engine/EngineReports.h"

#include <chrono>
#include <thread>

namespace {

const char* const kReducedText =
    QT_TRANSLATE_NOOP("Status", "摄像头 #%d：电脑太忙，预览和移动侦测只看关键画面（录像不受影响）");

}  // namespace

PictureSource::PictureSource(CameraChannel& channel, EngineReports& reports)
    : m_channel(channel), m_reports(reports), m_feed(channel.feed.get())
{
}

bool PictureSource::Start() { return !m_feed || m_feed->Start(); }

void PictureSource::Wait(FramePass& pass, int waitMs)
{
    pass.fresh = m_feed && m_feed->WaitTake(pass.incoming, waitMs);
}

void PictureSource::CheckSignal(FramePass& pass)
{
    bool lostNow;
    if (m_feed) {
        lostNow = m_feed->SignalLost();
    } else {
        m_channel.ReadFrame(pass.incoming);
        pass.fresh = !(pass.incoming.empty() || pass.incoming.cols == 0 || pass.incoming.rows == 0);
        lostNow = !pass.fresh;
    }
    CPreviewCell* cell = m_channel.cell;
    const std::string reason = m_feed && lostNow ? NetFailureText(m_feed->Failure()) : std::string();
    if (lostNow != m_lost) {
        m_lost = lostNow;
        m_reason.clear();
        if (m_lost && cell)
            cell->SetSignalLostTime(QString::fromStdString(pass.label));
        ReportSignal(m_reports, &m_channel, m_lost);
    }
    pass.reason = reason;
    if (m_lost && reason != m_reason) {
        // Why the camera is down, told to the status line when it is known and when it changes;
        // the cell shows it with the time (PreviewSink).
        m_reason = reason;
        if (!reason.empty())
            m_reports.StatusText(FormatStatus(QT_TRANSLATE_NOOP("Status", "摄像头 #%d：%s"), m_channel.number,
                                              reason.c_str()));
    }
    if (m_feed && !m_reducedTold && m_feed->DecodingReduced() > 0) {
        // Said once a run: the machine is short of CPU, and the pictures looked at give way.
        m_reducedTold = true;
        const QString text = FormatStatus(kReducedText, m_channel.number);
        m_reports.StatusText(text);
        if (cell)
            cell->SetHint(text);
    }
    pass.lost = m_lost;
    if (m_lost)
        pass.fresh = false;  // without signal the file goes on with no-signal frames
}

void PictureSource::SetNeed(PictureNeed need, cv::Size fit)
{
    if (m_feed)
        m_feed->SetNeed(need, fit);
}

void PictureSource::Pause() const
{
    if (!m_feed)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

void PictureSource::RequestStop()
{
    if (m_feed)
        m_feed->RequestStop();
}

void PictureSource::Stop()
{
    if (m_feed)
        m_feed->Stop();  // the reader ends within the camera's time limit
}
