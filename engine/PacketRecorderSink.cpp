/*
 * Records a camera's compressed packets into MKV files without decoding them. Collect takes the
 * packets copied by the reader, drops cut-short MJPEG pictures and joins parameter sets sent alone
 * to the picture after them. Pass then hands them to PassAroundMotion when a motion window was
 * given, or records continuously. There Put keeps the packets since the last key picture so that a
 * file that could not be made can be started from them again, and Record starts files only at key
 * pictures.
 */
#include "engine/PacketRecorderSink.h"

#include "engine/CameraChannel.h"
#include "engine/ChannelReports.h"
#include "engine/MonitorEngine.h"
#include "engine/ParameterSets.h"
#include "media/RecordingNames.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <filesystem>

namespace {

// av_packet_free also nulls the pointer, which is how m_params shows that it holds nothing.
void FreePacket(CopiedPackets::Item& item) { av_packet_free(&item.packet); }

// Audio never counts as a key picture, so files and the kept run start at video only.
bool IsKey(const CopiedPackets::Item& item) { return !item.audio && (item.packet->flags & AV_PKT_FLAG_KEY) != 0; }

// A packet whose data is a's followed by b's, with b's times and flags; null when out of memory.
AVPacket* Joined(const AVPacket& a, const AVPacket& b)
{
    AVPacket* out = av_packet_alloc();
    if (!out || av_new_packet(out, a.size + b.size) < 0) {
        av_packet_free(&out);
        return nullptr;
    }
    std::memcpy(out->data, a.data, static_cast<size_t>(a.size));
    std::memcpy(out->data + a.size, b.data, static_cast<size_t>(b.size));
    av_packet_copy_props(out, &b);
    return out;
}

}  // namespace

// Takes the moment's age on the steady clock off the current wall-clock ms: a packet taken 250 ms
// ago at a wall time of 1000000 gives 999750.
int64_t PacketRecorderSink::WallMs(Clock::time_point taken)
{
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    return nowMs - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - taken).count();
}

PacketRecorderSink::PacketRecorderSink(CameraChannel& channel, EngineReports& reports, CopiedPackets& packets,
                                       std::shared_ptr<MotionWindow> window, FileStarted onFile)
    : m_channel(channel), m_reports(reports), m_packets(packets), m_onFile(std::move(onFile))
{
    // A window switches the sink to recording around motion; without one the constructor leaves
    // recordState as it is.
    if (window) {
        m_motion = std::make_unique<AroundMotion>(std::move(window));
        m_channel.recordState = CameraChannel::Recording;  // ready to record at the next event
        m_reports.RecordingChanged();
    }
}

PacketRecorderSink::~PacketRecorderSink()
{
    // The packets held in m_items, m_sinceKey, m_params and the kept pictures are freed before the
    // file closes.
    CopiedPackets::Release(m_items);
    CopiedPackets::Release(m_sinceKey);
    FreePacket(m_params);
    m_kept.Clear(FreePacket);
    EndFile();
}

int PacketRecorderSink::CodecOf(int connection)
{
    // Asks for the streams only when the connection differs from the last one asked; -1 stands for
    // a connection whose parameters are not known.
    if (connection != m_codecConnection) {
        CopiedPackets::Streams s;
        m_codecId = m_packets.Parameters(connection, s) ? s.video->codec_id : -1;
        m_codecConnection = connection;
    }
    return m_codecId;
}

void PacketRecorderSink::Collect()
{
    std::vector<Item> taken;
    m_packets.TakeAll(taken);
    for (Item& item : taken) {
        if (!item.audio && (item.packet->flags & AV_PKT_FLAG_CORRUPT) != 0 &&
            CodecOf(item.connection) == AV_CODEC_ID_MJPEG) {
            // A picture cut short by the end of the connection: each picture stands alone, so
            // leaving it out loses nothing else.
            FreePacket(item);
            continue;
        }
        // Parameter sets held from before join only a picture of the same connection and are freed
        // either way; when Joined runs out of memory, the picture goes on without them.
        if (m_params.packet && !item.audio) {
            // The parameter sets sent on their own go with the picture they came before.
            if (item.connection == m_params.connection)
                if (AVPacket* joined = Joined(*m_params.packet, *item.packet)) {
                    av_packet_free(&item.packet);
                    item.packet = joined;
                }
            FreePacket(m_params);
        }
        if (!item.audio && OnlyParameterSets(item.packet->data, static_cast<size_t>(item.packet->size),
                                             CodecOf(item.connection))) {
            m_params = item;
            continue;
        }
        m_items.push_back(item);
    }
}

void PacketRecorderSink::Pass(FramePass& pass)
{
    Collect();
    if (m_motion) {
        if (m_channel.nextSegment.exchange(0) != 0)
            m_newFileDue = true;
        PassAroundMotion(pass.lost);
        return;
    }
    // A stall does not end the file (the camera's own times keep the gap): the end of its
    // connection does.
    if (m_channel.nextSegment.exchange(0) != 0)
        m_newFileDue = true;
    // Put either keeps each packet in m_sinceKey or frees it, so m_items only needs clearing.
    for (Item& item : m_items)
        Put(item);
    m_items.clear();
    const int current = m_packets.Current();
    // A new connection ends the file even before any packet of it came; the next file starts at
    // its first key picture.
    if (m_writer.IsOpen() && current != m_connection)
        EndFile();
    if (!m_writer.IsOpen() && !m_sinceKey.empty() && m_sinceKey.front().connection == current)
        StartFromKept();  // a file that could not be made at the key picture, tried again
    FlushNow();
}

void PacketRecorderSink::Stop(FramePass&)
{
    // A last pass around motion writes what the window still wants before the kept packets are
    // freed.
    Collect();
    if (m_motion) {
        PassAroundMotion(false);
        m_kept.Clear(FreePacket);
        EndFile();
        return;
    }
    for (Item& item : m_items)
        Put(item);
    m_items.clear();
    EndFile();
}

void PacketRecorderSink::Put(Item& item)
{
    const bool key = IsKey(item);
    if (!item.audio && (key || item.afterGap))
        CopiedPackets::Release(m_sinceKey);  // a new key picture, or what was kept cannot be decoded on
    // The bound is checked before the packet is added, so the kept run can pass kMostKeptBytes by
    // one packet before it is released.
    if (m_sinceKeyBytes > kMostKeptBytes)
        CopiedPackets::Release(m_sinceKey);  // no key picture for too long: only the file holds them
    if (m_sinceKey.empty())
        m_sinceKeyBytes = 0;
    // Without a key picture kept, a packet is still written into an open file, but no file can
    // start from it.
    if (m_sinceKey.empty() && !key) {
        if (m_writer.IsOpen())
            Record(item);
        FreePacket(item);  // before the first key picture nothing can be decoded from it
        return;
    }
    m_sinceKey.push_back(item);
    m_sinceKeyBytes += static_cast<size_t>(item.packet->size);
    Record(item);
}

bool PacketRecorderSink::Record(const Item& item)
{
    const bool key = IsKey(item);
    // Audio after a gap does not end the file; only lost video does.
    if (m_writer.IsOpen() && (item.connection != m_connection || (item.afterGap && !item.audio)))
        EndFile();  // a new opening, or packets lost: the next file starts at a key picture
    if (m_writer.IsOpen() && key && (m_newFileDue || (!item.size.empty() && item.size != m_size)))
        EndFile();
    // A file starts only at a key picture; false means the packet went into no file.
    if (!m_writer.IsOpen() && (!key || !StartFile(item)))
        return false;
    return Write(item);
}

bool PacketRecorderSink::StartFromKept()
{
    if (m_sinceKey.empty() || !IsKey(m_sinceKey.front()))
        return false;
    // Replaying stops at the first packet that no file takes, which leaves the rest for a later
    // try.
    for (const Item& kept : m_sinceKey)
        if (!Record(kept))
            break;
    return m_writer.IsOpen();
}

bool PacketRecorderSink::StartFile(const Item& first)
{
    // After a failure no file is tried again until kRetryMs has passed.
    if (Clock::now() < m_nextTry)
        return false;
    CopiedPackets::Streams& streams = m_streams;
    if (!m_packets.Parameters(first.connection, streams))
        return false;
    const int64_t firstMs = WallMs(first.taken);
    const time_t firstSecond = static_cast<time_t>(firstMs / 1000);
    const std::string folder = m_channel.saveFolder + FormatTime("%Y-%m-%d", firstSecond) + "/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const cv::Size size = first.size.empty() ? cv::Size(streams.video->width, streams.video->height) : first.size;
    if (streams.video->width <= 0 || streams.video->height <= 0) {
        // A stream that was not probed names its size in its key pictures only.
        streams.video->width = size.width;
        streams.video->height = size.height;
    }
    // Write replaces made-up times with arrival milliseconds, which is why the 1/1000 time base is
    // used.
    MkvWriter::Track video{streams.video, streams.cameraTime ? streams.videoTimeBase : AVRational{1, 1000}};
    MkvWriter::Track audio{streams.audio, streams.audioTimeBase};
    const std::string name = FreeRecordingName(folder, firstSecond, m_channel.number, RecordingContainer::Mkv);
    const bool opened = !name.empty() && m_writer.Open(name, video, audio, firstMs, m_channel.number);
    // Read before any change, so that Failed is reported once for a run of failures and Resumed
    // once after it.
    const bool wasWaiting = m_channel.recordState == CameraChannel::RecordWaiting;
    if (!opened) {
        if (m_writer.FileFailed()) {
            m_channel.recordErrno = m_writer.ErrorNumber();
            m_channel.recordError = m_writer.ErrorText();
            if (!wasWaiting) {
                m_channel.recordState = CameraChannel::RecordWaiting;
                ReportRecording(m_reports, &m_channel, CameraChannel::RecordEvent::Failed);
            }
        }
        m_nextTry = Clock::now() + std::chrono::milliseconds(CameraChannel::kRetryMs);
        return false;
    }
    m_connection = first.connection;
    m_size = size;
    m_newFileDue = false;
    m_nextFlush = Clock::now() + std::chrono::milliseconds(CameraChannel::kFlushMs);
    m_channel.width = size.width;
    m_channel.height = size.height;
    m_channel.SetCurrentFileName(name);
    m_channel.NoteOwnFile(name);
    m_channel.recordState = CameraChannel::Recording;
    if (m_channel.firstFrameMs.load() == 0)
        m_channel.firstFrameMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(first.taken.time_since_epoch()).count();
    if (wasWaiting)
        ReportRecording(m_reports, &m_channel, CameraChannel::RecordEvent::Resumed);
    // The callback is called only when recording around motion.
    if (m_motion && m_onFile)
        m_onFile(name, firstMs);
    m_reports.RecordingChanged();
    return true;
}

bool PacketRecorderSink::Write(const Item& item)
{
    AVPacket* packet = item.packet;
    if (!item.audio && !m_streams.cameraTime) {
        // Time stamps the reader made up: the arrival tells the picture's time.
        packet->pts = packet->dts =
            std::chrono::duration_cast<std::chrono::milliseconds>(item.taken.time_since_epoch()).count();
    }
    const bool wrote = m_writer.Write(*packet, item.audio, item.arrival);
    if (wrote) {
        if (!item.audio)
            ++m_channel.framesWritten;
        return true;
    }
    // Only a failure of the file itself ends it and delays the next try; other refusals leave the
    // file open.
    if (m_writer.FileFailed()) {
        const int err = m_writer.ErrorNumber();
        const std::string text = m_writer.ErrorText();
        EndFile();
        ReportFileFault(m_reports, m_channel, err, text);
        m_nextTry = Clock::now() + std::chrono::milliseconds(CameraChannel::kRetryMs);
    }
    return false;
}

void PacketRecorderSink::EndFile()
{
    if (!m_writer.IsOpen())
        return;
    m_writer.Close();
    if (m_motion)
        m_channel.SetCurrentFileName(std::string());  // what comes now is in no file until the next starts
}

void PacketRecorderSink::FlushNow()
{
    const auto now = Clock::now();
    if (m_writer.IsOpen() && now >= m_nextFlush) {
        m_nextFlush = now + std::chrono::milliseconds(CameraChannel::kFlushMs);
        m_writer.Flush();
    }
}

// Names the file by the local time of its first second and takes the lowest copy number, 1 to 999,
// whose path is neither an existing file nor a link (a dangling link included): with copies 1 and
// 2 present, the result is copy 3. It is empty when all are taken or the local time cannot be
// found.
std::string FreeRecordingName(const std::string& folder, time_t first, int number, RecordingContainer container)
{
    struct tm local {};
    if (!localtime_r(&first, &local))
        return {};
    RecordingName name;
    name.hour = local.tm_hour;
    name.minute = local.tm_min;
    name.second = local.tm_sec;
    name.camera = static_cast<uint64_t>(number);
    name.container = container;
    std::error_code ec;
    for (name.copy = 1; name.copy <= 999; ++name.copy) {
        const std::string path = folder + MakeRecordingName(name);
        if (!std::filesystem::exists(path, ec) && !std::filesystem::is_symlink(path, ec))
            return path;
    }
    return {};
}
