#include "engine/MotionRecorderSink.h"

#include "engine/CameraChannel.h"
#include "engine/ChannelReports.h"
#include "engine/MonitorEngine.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cerrno>
#include <utility>
#include <filesystem>
#include <cstdint>

namespace {

int64_t SystemMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

MotionRecorderSink::MotionRecorderSink(CameraChannel& channel, EngineReports& reports,
                                       std::shared_ptr<MotionWindow> window, FileStarted onFile)
    : m_channel(channel), m_reports(reports), m_motion(std::move(window)), m_onFile(std::move(onFile))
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
    if (pass.lost) {
        if (!m_lost)
            Interrupted();
        m_lost = true;
    } else if ((!m_lost || pass.fresh) && !pass.picture.empty() && (m_encoder.IsOpen() || OpenEncoder())) {
        // The first picture after a loss starts the pictures afresh: a key picture in a new slot.
        if (const cv::Mat* sized = m_channel.SizedForRecording(pass.picture))
            Encode(*sized, pass.fresh, std::exchange(m_lost, false));
    }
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
    m_kept.Clear([](FrameEncoder::Packet&) {});
    m_keptBytes = 0;
}

FrameStage::Clock::time_point MotionRecorderSink::NextDue() const
{
    return m_pacer.Started() ? m_pacer.NextDue() : Clock::time_point::max();
}

void MotionRecorderSink::Interrupted()
{
    Follow(SystemMs());
    if (m_writer.IsOpen()) {
        EndFile();
        m_carryOn = true;
    }
    // What is kept cannot go on into a file after the return: the time between would be missing.
    m_kept.Clear([](FrameEncoder::Packet&) {});
    m_keptBytes = 0;
    m_channel.keptBytes = 0;
    m_slotMs.clear();
    m_pacer.Reset();
}

void MotionRecorderSink::CarryOn(const AroundMotion::Plan& plan, int64_t nowMs)
{
    if (plan.untilMs != AroundMotion::kOpen && nowMs >= plan.untilMs) {
        m_carryOn = false;  // the time the file wanted passed while the camera was away
        return;
    }
    const Kept* first = m_kept.StartFor(0, m_lastWritten);  // the first key picture since the return
    if (first && first->wallMs < plan.untilMs && Clock::now() >= m_nextTry && StartFile(*first))
        m_carryOn = false;
}

void MotionRecorderSink::Encode(const cv::Mat& picture, bool fresh, bool key)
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
        if (!m_encoder.Encode(picture, out, std::exchange(key, false)))
            break;
    }
    for (FrameEncoder::Packet& p : out) {
        const auto slot = m_slotMs.find(p.index);
        if (slot == m_slotMs.end())
            continue;
        const int64_t wallMs = slot->second;
        m_slotMs.erase(m_slotMs.begin(), std::next(slot));
        m_keptBytes += p.data.size();
        const bool key = p.key;
        m_kept.Add(std::move(p), wallMs, key);
    }
    m_mostKeptBytes = std::max(m_mostKeptBytes, m_keptBytes);
    m_channel.keptBytes = static_cast<int64_t>(m_keptBytes);
    m_channel.mostKeptBytes = static_cast<int64_t>(m_mostKeptBytes);
}

bool MotionRecorderSink::JoinsOpenFile(int64_t fromMs) const
{
    // The pictures after the file's last one are all still kept, and the event's time before
    // reaches back to them.
    return m_writer.IsOpen() && fromMs <= m_writtenUntilMs && m_kept.HoldsAfter(m_lastWritten);
}

void MotionRecorderSink::Follow(int64_t nowMs)
{
    const AroundMotion::Plan plan = m_motion.Look();
    if (plan.newEvent) {
        if (JoinsOpenFile(plan.fromMs)) {
            m_motion.TakenUp();
        } else if (Clock::now() >= m_nextTry) {
            EndFile();
            if (const Kept* first = m_kept.StartFor(plan.fromMs, m_lastWritten); first && StartFile(*first)) {
                m_motion.TakenUp();
                m_carryOn = false;
            }
        }
    }
    if (m_carryOn && !m_writer.IsOpen() && !m_lost)
        CarryOn(plan, nowMs);
    if (m_writer.IsOpen()) {
        WriteUpTo(plan.untilMs);
        // The file stays open after its last picture while a new event could still join on to it.
        if (AroundMotion::MayEnd(plan, nowMs))
            EndFile();
    }
    // Pictures an open file is still to take stay.
    m_kept.Trim(nowMs - AroundMotion::kKeepMs, m_writer.IsOpen() ? m_lastWritten : INT64_MAX,
                [this](FrameEncoder::Packet& p) { m_keptBytes -= p.data.size(); });
    m_channel.keptBytes = static_cast<int64_t>(m_keptBytes);
}

void MotionRecorderSink::WriteUpTo(int64_t untilMs)
{
    for (const Kept& k : m_kept.Entries()) {
        if (!m_writer.IsOpen())
            return;
        if (k.seq <= m_lastWritten)
            continue;
        if (k.wallMs >= untilMs)
            return;
        if (m_splitDue && k.key && k.item.index > m_fileFirst) {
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
    const auto& data = k.item.data;
    if (m_writer.WritePacket(data.data(), static_cast<int>(data.size()), k.key, k.item.index - m_fileFirst)) {
        m_lastWritten = k.seq;
        m_writtenUntilMs = k.wallMs + static_cast<int64_t>(1000 / m_channel.writerFps);
        ++m_channel.framesWritten;
        return true;
    }
    if (m_writer.FileFailed()) {
        const int err = m_writer.ErrorNumber();
        const std::string text = m_writer.ErrorText();
        EndFile();
        ReportFileFault(m_reports, m_channel, err, text);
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
    // The file is made only where no file is (the writer opens it exclusively); a name taken in
    // this second gets the next copy number.
    std::string name = RecordingFileName(folder, t, m_channel.number);
    bool opened = false;
    for (int renames = 0; !name.empty(); ++renames) {
        opened = m_writer.OpenEncoded(name, par, m_channel.writerFps, m_channel.width, m_channel.height, first.wallMs);
        if (opened || !m_writer.FileFailed() || m_writer.ErrorNumber() != EEXIST)
            break;
        name = renames < CameraChannel::kMaxRenames ? NextCopyRecordingFileName(name) : std::string();
    }
    avcodec_parameters_free(&par);
    if (!opened) {
        m_nextTry = Clock::now() + std::chrono::milliseconds(CameraChannel::kRetryMs);
        if (m_writer.FileFailed() && m_channel.recordState != CameraChannel::RecordWaiting) {
            m_channel.recordErrno = m_writer.ErrorNumber();
            m_channel.recordError = m_writer.ErrorText();
            m_channel.SetCurrentFileName(name);
            m_channel.recordState = CameraChannel::RecordWaiting;
            ReportRecording(m_reports, &m_channel, CameraChannel::RecordEvent::Failed);
            // Named in the report only: no file of that name holds the pictures to come.
            m_channel.SetCurrentFileName(std::string());
        }
        return false;
    }
    m_fileFirst = first.item.index;
    m_lastWritten = first.seq - 1;
    m_writtenUntilMs = first.wallMs;
    m_nextFlush = Clock::now() + std::chrono::milliseconds(CameraChannel::kFlushMs);
    m_channel.SetCurrentFileName(name);
    m_channel.NoteOwnFile(name);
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
