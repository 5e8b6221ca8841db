#include "engine/PacketRecorderSink.h"

#include "engine/CameraChannel.h"
#include "engine/ChannelReports.h"
#include "engine/MonitorEngine.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <filesystem>

namespace {

void FreePacket(CopiedPackets::Item& item) { av_packet_free(&item.packet); }

}  // namespace

PacketRecorderSink::PacketRecorderSink(CameraChannel& channel, EngineReports& reports, CopiedPackets& packets,
                                       std::shared_ptr<MotionWindow> window, FileStarted onFile)
    : m_channel(channel), m_reports(reports), m_packets(packets), m_onFile(std::move(onFile))
{
    if (window) {
        m_motion = std::make_unique<AroundMotion>(std::move(window));
        m_channel.recordState = CameraChannel::Recording;  // ready to record at the next event
        m_reports.RecordingChanged();
    }
}

PacketRecorderSink::~PacketRecorderSink()
{
    CopiedPackets::Release(m_items);
    m_kept.Clear(FreePacket);
    EndFile();
}

void PacketRecorderSink::Pass(FramePass& pass)
{
    m_packets.TakeAll(m_items);
    if (m_motion && !pass.lost) {
        if (m_channel.nextSegment.exchange(0) != 0)
            m_newFileDue = true;
        PassAroundMotion();
        return;
    }
    if (m_motion)
        m_kept.Clear(FreePacket);
    if (pass.lost) {
        // An outage ends the file: the next starts with the camera's return, named by its time.
        EndFile();
        CopiedPackets::Release(m_items);
        return;
    }
    if (m_channel.nextSegment.load() != 0) {
        m_channel.nextSegment.store(0);
        m_newFileDue = true;
    }
    for (const CopiedPackets::Item& item : m_items)
        Put(item);
    CopiedPackets::Release(m_items);
    const auto now = Clock::now();
    if (m_writer.IsOpen() && now >= m_nextFlush) {
        m_nextFlush = now + std::chrono::milliseconds(CameraChannel::kFlushMs);
        m_writer.Flush();
    }
}

void PacketRecorderSink::Stop(FramePass&)
{
    m_packets.TakeAll(m_items);
    if (m_motion) {
        PassAroundMotion();
        m_kept.Clear(FreePacket);
        EndFile();
        return;
    }
    for (const CopiedPackets::Item& item : m_items)
        Put(item);
    CopiedPackets::Release(m_items);
    EndFile();
}

void PacketRecorderSink::Put(const CopiedPackets::Item& item)
{
    const bool key = (item.packet->flags & AV_PKT_FLAG_KEY) != 0;
    if (m_writer.IsOpen() && (item.connection != m_connection || item.afterGap))
        EndFile();  // a new opening, or packets lost: the stream goes on from a key picture
    if (m_writer.IsOpen() && key && (m_newFileDue || (!item.size.empty() && item.size != m_size)))
        EndFile();
    if (!m_writer.IsOpen() && (!key || !StartFile(item)))
        return;
    const double seconds = std::chrono::duration<double>(item.arrival - m_start).count();
    const int64_t slot = std::max<int64_t>(0, std::llround(seconds * kGridFps));
    if (m_writer.WritePacket(item.packet->data, item.packet->size, key, slot)) {
        ++m_channel.framesWritten;
        return;
    }
    if (m_writer.FileFailed()) {
        m_channel.recordErrno = m_writer.ErrorNumber();
        m_channel.recordError = m_writer.ErrorText();
        EndFile();
        m_channel.recordState = CameraChannel::RecordWaiting;
        ReportRecording(m_reports, &m_channel, CameraChannel::RecordEvent::Failed);
        m_nextTry = Clock::now() + std::chrono::milliseconds(CameraChannel::kRetryMs);
    }
}

bool PacketRecorderSink::StartFile(const CopiedPackets::Item& item)
{
    if (Clock::now() < m_nextTry)
        return false;
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par || !m_packets.Parameters(item.connection, par)) {
        avcodec_parameters_free(&par);
        return false;
    }
    // Named by the moment its first picture came.
    const time_t first = m_motion ? static_cast<time_t>(m_firstMs / 1000)
                                  : time(nullptr) - static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                                            Clock::now() - item.arrival).count());
    const std::string folder = m_channel.saveFolder + FormatTime("%Y-%m-%d", first) + "/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string name = RecordingFileName(folder, first, m_channel.number);
    const cv::Size size = item.size.empty() ? cv::Size(par->width, par->height) : item.size;
    bool opened = false;
    if (!std::filesystem::exists(name, ec))  // never over a recording; the next key picture tries again
        opened = m_writer.OpenCopy(name, par, kGridFps, size.width, size.height, m_motion ? m_firstMs : 0);
    avcodec_parameters_free(&par);
    const bool wasWaiting = m_channel.recordState == CameraChannel::RecordWaiting;
    if (!opened) {
        if (m_writer.FileFailed())
            m_nextTry = Clock::now() + std::chrono::milliseconds(CameraChannel::kRetryMs);
        return false;
    }
    m_connection = item.connection;
    m_size = size;
    m_newFileDue = false;
    m_start = item.arrival;
    m_nextFlush = Clock::now() + std::chrono::milliseconds(CameraChannel::kFlushMs);
    m_channel.width = size.width;
    m_channel.height = size.height;
    m_channel.SetCurrentFileName(name);
    m_channel.NoteOwnFile(name);
    m_channel.recordState = CameraChannel::Recording;
    if (m_channel.firstFrameMs.load() == 0)
        m_channel.firstFrameMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(item.arrival.time_since_epoch()).count();
    if (wasWaiting)
        ReportRecording(m_reports, &m_channel, CameraChannel::RecordEvent::Resumed);
    if (m_motion && m_onFile)
        m_onFile(name, m_firstMs);
    m_reports.RecordingChanged();
    return true;
}

void PacketRecorderSink::EndFile()
{
    if (m_writer.IsOpen())
        m_writer.Close();
}

void PacketRecorderSink::PassAroundMotion()
{
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    const auto now = Clock::now();
    for (CopiedPackets::Item& item : m_items) {
        const int64_t wallMs = nowMs - std::chrono::duration_cast<std::chrono::milliseconds>(now - item.arrival).count();
        m_kept.Add(item, wallMs, (item.packet->flags & AV_PKT_FLAG_KEY) != 0);
    }
    m_items.clear();  // the kept pictures own the packets now
    const AroundMotion::Plan plan = m_motion->Look();
    if (plan.newEvent) {
        if (m_writer.IsOpen() && plan.fromMs <= m_writtenUntilMs && m_kept.HoldsAfter(m_lastWritten)) {
            m_motion->TakenUp();
        } else if (now >= m_nextTry) {
            EndFile();
            if (const auto* first = m_kept.StartFor(plan.fromMs, m_lastWritten)) {
                m_lastWritten = first->seq - 1;
                WriteKept(plan.untilMs);
                if (m_writer.IsOpen())
                    m_motion->TakenUp();
            }
        }
    }
    if (m_writer.IsOpen()) {
        WriteKept(plan.untilMs);
        // The file stays open after its last picture while a new event could still join on to it.
        if (AroundMotion::MayEnd(plan, nowMs))
            EndFile();
    }
    m_kept.Trim(nowMs - AroundMotion::kKeepMs, m_writer.IsOpen() ? m_lastWritten : INT64_MAX, FreePacket);
    if (m_writer.IsOpen() && now >= m_nextFlush) {
        m_nextFlush = now + std::chrono::milliseconds(CameraChannel::kFlushMs);
        m_writer.Flush();
    }
}

void PacketRecorderSink::WriteKept(int64_t untilMs)
{
    for (const auto& e : m_kept.Entries()) {
        if (e.seq <= m_lastWritten)
            continue;
        if (e.wallMs >= untilMs)
            return;
        if (!m_writer.IsOpen())
            m_firstMs = e.wallMs;  // a file that begins with this picture
        Put(e.item);
        m_lastWritten = e.seq;
        m_writtenUntilMs = e.wallMs + 1000;  // a picture stands until the next; cameras give one a second at least
    }
}
