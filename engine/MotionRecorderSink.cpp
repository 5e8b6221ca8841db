#include "engine/MotionRecorderSink.h"

#include "engine/CameraChannel.h"
#include "engine/ChannelReports.h"
#include "engine/MonitorEngine.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <filesystem>
#include <limits>

namespace {

int64_t SystemMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

MotionRecorderSink::MotionRecorderSink(CameraChannel& channel, EngineReports& reports,
                                       std::shared_ptr<MotionWindow> window, FileStarted onFile)
    : m_channel(channel), m_reports(reports), m_window(std::move(window)), m_onFile(std::move(onFile))
{
}

MotionRecorderSink::~MotionRecorderSink() { EndFile(); }

bool MotionRecorderSink::OpenEncoder()
{
    if (m_encoderTried)
        return false;
    m_encoderTried = true;
    if (m_channel.writerFps <= 0)
        return false;
    for (const char* code : kWriterFourccs) {
        if (m_encoder.Open(AviWriter::FourccOf(code), m_channel.writerFps, m_channel.width, m_channel.height)) {
            m_channel.recordState = CameraChannel::Recording;  // ready to record at the next event
            m_reports.RecordingChanged();
            return true;
        }
    }
    return false;
}

int64_t MotionRecorderSink::WallOf(Clock::time_point t) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() + m_wallOffsetMs;
}

void MotionRecorderSink::Pass(FramePass& pass)
{
    if (m_channel.nextSegment.exchange(0) != 0)
        m_splitDue = true;
    if (!pass.picture.empty() && (m_encoder.IsOpen() || OpenEncoder()))
        if (const cv::Mat* sized = m_channel.SizedForRecording(pass.picture))
            Encode(*sized, pass.fresh);
    Follow(SystemMs());
    const auto now = Clock::now();
    if (m_writer.IsOpen() && now >= m_nextFlush) {
        m_nextFlush = now + std::chrono::milliseconds(CameraChannel::kFlushMs);
        m_writer.Flush();  // what a crash would lose stays below about a second
    }
}

void MotionRecorderSink::Stop(FramePass&)
{
    // What was kept up to the stop still goes into an open file.
    Follow(SystemMs());
    EndFile();
    m_kept.clear();
    m_keptBytes = 0;
}

FrameStage::Clock::time_point MotionRecorderSink::NextDue() const
{
    return m_pacer.Started() ? m_pacer.NextDue() : Clock::time_point::max();
}

void MotionRecorderSink::Encode(const cv::Mat& picture, bool fresh)
{
    const auto now = Clock::now();
    if (!m_pacer.Started()) {
        m_pacer.Start(now, m_channel.writerFps);
        m_wallOffsetMs = SystemMs() - std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    }
    std::vector<FrameEncoder::Packet> out;
    const int64_t due = m_pacer.Due(now, fresh, CameraChannel::kMaxFillSeconds);
    while (m_pacer.Written() < due) {
        m_slotMs[m_nextPicture] = WallOf(m_pacer.SlotStart(m_pacer.Written()));
        ++m_nextPicture;
        m_pacer.Wrote();
        if (!m_encoder.Encode(picture, out))
            break;
    }
    for (FrameEncoder::Packet& p : out) {
        const auto slot = m_slotMs.find(p.index);
        if (slot == m_slotMs.end())
            continue;
        Kept k;
        k.wallMs = slot->second;
        m_slotMs.erase(m_slotMs.begin(), std::next(slot));
        k.packet = std::move(p);
        m_keptBytes += k.packet.data.size();
        m_kept.push_back(std::move(k));
    }
    m_mostKeptBytes = std::max(m_mostKeptBytes, m_keptBytes);
    m_channel.keptBytes = static_cast<int64_t>(m_keptBytes);
    m_channel.mostKeptBytes = static_cast<int64_t>(m_mostKeptBytes);
}

bool MotionRecorderSink::JoinsOpenFile(int64_t fromMs) const
{
    // The pictures after the file's last one are all still kept, and the event's time before
    // reaches back to them.
    return m_writer.IsOpen() && fromMs <= m_writtenUntilMs &&
           (m_kept.empty() || m_kept.front().packet.index <= m_lastWritten + 1);
}

const MotionRecorderSink::Kept* MotionRecorderSink::StartFor(int64_t fromMs) const
{
    // The last key picture at or before fromMs, else the first one kept; never a picture that
    // went into an earlier file.
    const Kept* best = nullptr;
    for (const Kept& k : m_kept) {
        if (!k.packet.key || k.packet.index <= m_lastWritten)
            continue;
        if (!best || k.wallMs <= fromMs)
            best = &k;
        if (k.wallMs > fromMs)
            break;
    }
    return best;
}

void MotionRecorderSink::Follow(int64_t nowMs)
{
    if (!m_window)
        return;
    const MotionWindow::State st = m_window->Read();
    if (st.lastStartMs > m_coveredStart) {
        const int64_t fromMs = st.lastStartMs - kBeforeMs;
        if (JoinsOpenFile(fromMs)) {
            m_coveredStart = st.lastStartMs;
        } else if (Clock::now() >= m_nextTry) {
            EndFile();
            if (const Kept* first = StartFor(fromMs); first && StartFile(*first))
                m_coveredStart = st.lastStartMs;
        }
    }
    if (m_writer.IsOpen()) {
        const bool open = st.openSinceMs != 0 || st.lastEndMs < m_coveredStart;  // its end is still to come
        m_untilMs = open ? std::numeric_limits<int64_t>::max() : st.lastEndMs + kAfterMs;
        WriteUpTo(m_untilMs);
        // The file stays open after its last picture while a new event could still join on to it.
        if (!open && nowMs > m_untilMs + kKeepMs)
            EndFile();
    }
    Trim(nowMs);
}

void MotionRecorderSink::WriteUpTo(int64_t untilMs)
{
    for (const Kept& k : m_kept) {
        if (!m_writer.IsOpen())
            return;
        if (k.packet.index <= m_lastWritten)
            continue;
        if (k.wallMs >= untilMs)
            return;
        if (m_splitDue && k.packet.key && k.packet.index > m_fileFirst) {
            m_splitDue = false;
            EndFile();
            if (!StartFile(k))
                return;
        }
        if (!Put(k))
            return;
    }
}

bool MotionRecorderSink::Put(const Kept& k)
{
    const auto& data = k.packet.data;
    if (m_writer.WritePacket(data.data(), static_cast<int>(data.size()), k.packet.key, k.packet.index - m_fileFirst)) {
        m_lastWritten = k.packet.index;
        m_writtenUntilMs = k.wallMs + static_cast<int64_t>(1000 / m_channel.writerFps);
        ++m_channel.framesWritten;
        return true;
    }
    if (m_writer.FileFailed()) {
        m_channel.recordErrno = m_writer.ErrorNumber();
        m_channel.recordError = m_writer.ErrorText();
        EndFile();
        m_channel.recordState = CameraChannel::RecordWaiting;
        ReportRecording(m_reports, &m_channel, CameraChannel::RecordEvent::Failed);
        m_nextTry = Clock::now() + std::chrono::milliseconds(CameraChannel::kRetryMs);
    }
    return false;
}

bool MotionRecorderSink::StartFile(const Kept& first)
{
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par || !m_encoder.Parameters(par)) {
        avcodec_parameters_free(&par);
        return false;
    }
    // Named by the moment of its first picture, in the folder of that day.
    const time_t t = static_cast<time_t>(first.wallMs / 1000);
    const std::string folder = m_channel.saveFolder + FormatTime("%Y-%m-%d", t) + "/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string name = RecordingFileName(folder, t, m_channel.number);
    for (int renames = 0; !name.empty() && std::filesystem::exists(name, ec); ++renames)
        name = renames < CameraChannel::kMaxRenames ? NextSecondRecordingFileName(name) : std::string();
    bool opened = !name.empty() && m_writer.OpenEncoded(name, par, m_channel.writerFps, m_channel.width,
                                                        m_channel.height, first.wallMs);
    avcodec_parameters_free(&par);
    if (!opened) {
        m_nextTry = Clock::now() + std::chrono::milliseconds(CameraChannel::kRetryMs);
        if (m_writer.FileFailed() && m_channel.recordState != CameraChannel::RecordWaiting) {
            m_channel.recordErrno = m_writer.ErrorNumber();
            m_channel.recordError = m_writer.ErrorText();
            m_channel.SetCurrentFileName(name);
            m_channel.recordState = CameraChannel::RecordWaiting;
            ReportRecording(m_reports, &m_channel, CameraChannel::RecordEvent::Failed);
        }
        return false;
    }
    m_fileFirst = first.packet.index;
    m_lastWritten = first.packet.index - 1;
    m_writtenUntilMs = first.wallMs;
    m_nextFlush = Clock::now() + std::chrono::milliseconds(CameraChannel::kFlushMs);
    m_channel.SetCurrentFileName(name);
    if (m_channel.firstFrameMs.load() == 0)
        m_channel.firstFrameMs = first.wallMs;
    if (m_channel.recordState == CameraChannel::RecordWaiting) {
        m_channel.recordState = CameraChannel::Recording;
        ReportRecording(m_reports, &m_channel, CameraChannel::RecordEvent::Resumed);
    }
    if (m_onFile)
        m_onFile(name, first.wallMs);
    m_reports.RecordingChanged();
    return true;
}

void MotionRecorderSink::EndFile()
{
    if (!m_writer.IsOpen())
        return;
    m_writer.Close();
    m_channel.SetCurrentFileName(std::string());
}

void MotionRecorderSink::Trim(int64_t nowMs)
{
    // Kept: from the last key picture at or before kKeepMs ago on, so that a file can begin there.
    const int64_t keepFrom = nowMs - kKeepMs;
    size_t drop = 0;
    for (size_t i = 1; i < m_kept.size() && m_kept[i].wallMs <= keepFrom; ++i)
        if (m_kept[i].packet.key)
            drop = i;
    // Pictures that an open file is still to take stay.
    while (drop > 0 && m_writer.IsOpen() && m_kept[drop - 1].packet.index > m_lastWritten)
        --drop;
    for (size_t i = 0; i < drop; ++i)
        m_keptBytes -= m_kept[i].packet.data.size();
    m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<std::ptrdiff_t>(drop));
}
