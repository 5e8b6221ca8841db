#include "engine/RecorderSink.h"

#include "engine/CameraChannel.h"
#include "engine/ChannelReports.h"
#include "engine/EngineState.h"
#include "engine/SegmentSwitch.h"

RecorderSink::RecorderSink(CameraChannel& channel, EngineReports& reports, SegmentFileCloser& closer)
    : m_channel(channel), m_reports(reports), m_closer(closer)
{
}

void RecorderSink::Pass(FramePass& pass)
{
    if (const time_t t0 = m_channel.nextSegment.exchange(0))  // a segment boundary: a new file
        ReportRecording(m_reports, &m_channel, SwitchSegment(&m_channel, t0, m_closer));
    // The paced writer writes only the frames due by now, so the file keeps to wall time whether
    // the camera gave a new picture or not.
    if (!pass.picture.empty())
        ReportRecording(m_reports, &m_channel, m_channel.RecordFrame(pass.picture, pass.now, pass.fresh));
    m_channel.FlushIfDue();  // what a crash would lose stays below about a second
}

void RecorderSink::Stop(FramePass& pass)
{
    // The recording covers the time up to the stop request (a file waiting for room stays shut),
    // also when this worker sees the request late.
    if (pass.picture.empty() || m_channel.recordState != CameraChannel::Recording)
        return;
    const int64_t stopMs = g_stopRequestMs.load();
    const auto stopAt = stopMs > 0 ? Clock::time_point(std::chrono::milliseconds(stopMs)) : Clock::now();
    ReportRecording(m_reports, &m_channel, m_channel.RecordFrame(pass.picture, time(nullptr), true, stopAt));
}

FrameStage::Clock::time_point RecorderSink::NextDue() const { return m_channel.NextRepeatDue(); }
