#include "engine/ChannelSource.h"

#include "devices/CameraSize.h"
#include "devices/PacketDecoder.h"
#include "platform/ThreadStart.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>
#include <random>

int ChannelSource::Jittered(int ms)
{
    // Cameras that failed together (a switch, the recorder's own network) are not tried again all
    // at the same moment.
    thread_local std::minstd_rand random{std::random_device{}()};
    std::uniform_int_distribution<int> spread(-ms / 4, ms / 4);
    return ms + spread(random);
}

int ChannelSource::NextPauseMs(int pauseMs)
{
    if (pauseMs < kFirstPauseMs)
        return kFirstPauseMs;
    return pauseMs >= kLongestPauseMs / 2 ? kLongestPauseMs : pauseMs * 2;
}

int ChannelSource::RestMs(PictureNeed need, bool cameraTime)
{
    // Streams whose times the reader makes up (HTTP MJPEG) take their time from the arrival:
    // read in bursts, their pictures would bunch together.
    if (!cameraTime)
        return 0;
    // Key pictures alone (a small preview) come a second or more apart: they wait as well.
    return need == PictureNeed::All ? kRestDecodingMs : kRestRecordingMs;
}

bool ChannelSource::NewestRead() const
{
    // Taken less than a picture's time ago: the camera's next picture has not come yet, and the
    // read that waited for it would only wake the thread once more.
    const double fps = m_net->Fps();
    const auto picture = std::chrono::milliseconds(fps > 0 ? static_cast<int>(1000 / fps) : 40);
    return m_net->CameraTime() && std::chrono::steady_clock::now() - m_net->PacketTaken() < picture;
}

void ChannelSource::Rest(int ms)
{
    {
        std::unique_lock lock(m_mutex);
        m_resting = true;
        m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
        m_resting = false;
        if (!m_draining.load())
            return;
    }
    // Stopped while resting: what the camera sent meanwhile waits in the connection and goes to
    // the recording before its file is closed, as it would have without the rest.
    const int64_t until = NowMs() + kDrainMs;
    while (m_net->IsOpen() && NowMs() < until) {
        const int64_t before = NowMs();
        if (!m_net->Next(static_cast<int>(std::max<int64_t>(1, until - before))) || NowMs() - before >= kCaughtUpMs ||
            NewestRead())
            break;
    }
    {
        std::lock_guard lock(m_mutex);
        m_draining = false;
    }
    m_drained.notify_all();
}

FrameRateGate::FrameRateGate(double fps) : m_periodMs(fps > 0 ? 1000.0 / fps : 0) {}

bool FrameRateGate::Take(int64_t nowMs)
{
    if (m_periodMs <= 0)
        return true;
    const double now = static_cast<double>(nowMs);
    if (m_started && now < m_nextMs - m_periodMs / 4)
        return false;
    // The grid goes on from its last place, so the rate holds however the pictures fall; after a
    // gap of more than a period it starts again from this picture.
    if (!m_started || now > m_nextMs + m_periodMs)
        m_nextMs = now + m_periodMs;
    else
        m_nextMs += m_periodMs;
    m_started = true;
    return true;
}

ChannelSource::ChannelSource(CameraSource source, cv::Size requestedSize, double fps)
    : m_source(std::move(source)), m_requested(requestedSize), m_fps(fps), m_gate(fps), m_subGate(fps)
{
    if (m_source.kind == CameraSource::Network) {
        // While the reader drains what came during its rest, the stop waits for it (briefly).
        m_net = std::make_unique<NetStream>([this] { return !m_draining.load() && Stopping(); });
        m_net->SetPacketTap([this](const AVPacket& packet, const NetPacketInfo& info) { Tapped(packet, info); });
    }
}

void ChannelSource::Tapped(const AVPacket& packet, const NetPacketInfo& info)
{
    if (m_copies) {
        if (m_announced != m_connection.load()) {
            m_announced = m_connection.load();
            m_copies->NewConnection(m_announced, m_net->CodecParameters(), m_net->VideoTimeBase(),
                                    m_net->AudioParameters(), m_net->AudioTimeBase(), m_net->CameraTime());
        }
        m_copies->Push(packet, info.audio, info.arrival, info.taken, m_net->StreamSize());
    }
    if (info.audio || m_decodeEnded.load())
        return;
    const PictureNeed need = AffordedNeed();
    if (need == PictureNeed::None || (need == PictureNeed::KeyFrames && !info.key))
        return;
    if (info.key && m_reduced.load() >= 2 && (m_keysSkipped++ % 2) != 0)
        return;  // far behind: every other key picture
    m_decodes.Push(packet, m_connection.load(), m_net->CodecParameters(), info.arrival, info.taken);
}

PictureNeed ChannelSource::AffordedNeed() const
{
    const PictureNeed need = MainNeed();
    return need == PictureNeed::All && m_reduced.load() > 0 ? PictureNeed::KeyFrames : need;
}

std::chrono::steady_clock::time_point ChannelSource::NewestTaken() const
{
    std::lock_guard lock(m_mutex);
    return m_takenNewest;
}

CopiedPackets* ChannelSource::CopyPackets()
{
    if (!m_net)
        return nullptr;
    if (!m_copies)
        m_copies = std::make_unique<CopiedPackets>();
    return m_copies.get();
}

bool ChannelSource::StreamCopyable() const
{
    if (!m_net)
        return false;
    const AVCodecParameters* par = m_net->CodecParameters();
    return !par || par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC ||
           par->codec_id == AV_CODEC_ID_MJPEG;
}

void ChannelSource::CloseCapture()
{
    if (m_net)
        m_net->Close();
    if (m_copies)
        m_copies->EndConnection();
    m_capture.release();
}

bool ChannelSource::NetPortAnswers()
{
    switch (TryNetConnect(m_source.target, 1000)) {
    case NetReach::Connected:
        return true;
    case NetReach::NoSuchHost:
        m_failure = static_cast<int>(NetFailure::NoSuchHost);
        break;
    case NetReach::Refused:
        m_failure = static_cast<int>(NetFailure::Refused);
        break;
    case NetReach::NoAnswer:
    case NetReach::Unreachable:
        m_failure = static_cast<int>(NetFailure::NoAnswer);
        break;
    }
    return false;
}

ChannelSource::~ChannelSource() { Stop(); }

int64_t ChannelSource::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ChannelSource::OpenCapture()
{
    if (m_net) {
        ++m_connection;
        // The reader only reads: it waits for the first compressed picture, not for a decoded one,
        // and hands pictures to the decoding thread.
        m_net->SetDecoding(PictureNeed::None);
        const bool opened = m_net->Open(m_source.target, kNetOpenTimeoutMs, m_decodeEnded.load() && !m_copies);
        m_failure = static_cast<int>(m_net->Failure());
        m_sourceFps = m_net->Fps();
        return opened;
    }
    if (!OpenCameraCapture(m_capture, m_source, m_requested, m_fps))
        return false;
    double reported = 0;
    try {
        reported = m_capture.get(cv::CAP_PROP_FPS);
    } catch (const cv::Exception&) {
    }
    m_sourceFps = reported > 0 && std::isfinite(reported) ? reported : 0;
    return true;
}

void ChannelSource::SetNeed(PictureNeed need, cv::Size fit)
{
    if (fit != Fit()) {
        // The waiting picture was made for another size (a small preview, and now a photo).
        std::lock_guard lock(m_mutex);
        m_fitWidth = fit.width;
        m_fitHeight = fit.height;
        if (m_net) {
            m_newest.release();
            m_fresh = false;
        }
    }
    const int was = m_need.exchange(static_cast<int>(need));
    if (need == PictureNeed::None && was != static_cast<int>(PictureNeed::None) && m_net) {
        // Nobody looks at the pictures now: the one waiting goes (a large camera's is megabytes).
        std::lock_guard lock(m_mutex);
        m_newest.release();
        m_fresh = false;
    }
}

PictureNeed ChannelSource::MainNeed() const
{
    return m_subOpen.load() ? PictureNeed::None : static_cast<PictureNeed>(m_need.load());
}

bool ChannelSource::Grab()
{
    if (m_net) {
        m_net->SetDecoding(PictureNeed::None);  // the decoding thread decodes
        const bool got = m_net->Next(kNetReadTimeoutMs);
        if (got)
            m_takenRead = m_net->Taken();
        else
            m_failure = static_cast<int>(m_net->Failure());
        return got;
    }
    m_takenRead = std::chrono::steady_clock::now();
    try {
        return m_capture.grab();
    } catch (const cv::Exception&) {
        return false;
    }
}

bool ChannelSource::Retrieve(cv::Mat& frame)
{
    if (m_net) {
        if (!m_net->Picture(frame, Fit()))
            frame.release();
        return !frame.empty();
    }
    try {
        if (!m_capture.retrieve(frame))
            frame.release();
    } catch (const cv::Exception&) {
        frame.release();
    }
    return !frame.empty() && frame.cols > 0 && frame.rows > 0;
}

bool ChannelSource::Read(cv::Mat& frame)
{
    if (m_net)
        return Grab() && Retrieve(frame);
    try {
        if (!m_capture.read(frame))
            frame.release();
    } catch (const cv::Exception&) {
        frame.release();
    }
    return !frame.empty() && frame.cols > 0 && frame.rows > 0;
}

bool ChannelSource::OpenNow()
{
    if (!OpenCapture())
        return false;
    m_open = true;
    if (m_net) {
        // A stream that is copied opened at its first compressed picture; one that is encoded
        // again at its first decoded picture, which tells its size.
        m_probedSize = m_net->DecodedSize().empty() ? m_net->StreamSize() : m_net->DecodedSize();
        return true;
    }
    // Up to 10 reads, and no longer than one read time limit in all: a stream that opened yet
    // sends nothing is left to the reader, which opens it again.
    const int64_t until = NowMs() + kNetReadTimeoutMs;
    for (int i = 0; i < 10 && !Stopping() && NowMs() < until; ++i) {
        cv::Mat frame;
        if (Read(frame)) {
            m_probedSize = frame.size();
            break;
        }
    }
    return true;
}

bool ChannelSource::Start()
{
    m_lastFrameMs = NowMs();
    if (m_useSub) {
        m_sub = std::make_unique<NetStream>([this] { return Stopping(); });
        m_subEnded = false;
        if (!TryStartThread(m_subThread, [this] {
                SmallStreamLoop();
                m_sub->Close();
                m_subOpen = false;
                m_subEnded = true;
            }))
            m_subEnded = true;  // no thread for it: the main stream gives the pictures
    }
    if (m_net) {
        m_decodeEnded = false;
        if (!TryStartThread(m_decodeThread, [this] {
                DecodeLoop();
                m_decodeEnded = true;
            }))
            m_decodeEnded = true;  // no pictures to look at; the recording goes on
    }
    if (!TryStartThread(m_thread, [this] {
            ReaderLoop();
            // A reader left to itself (StopWithin) gives the camera back on its own.
            if (!m_leftOpen.load())
                CloseCapture();
            m_open = false;
            m_readerEnded = true;
        })) {
        LeaveCameraOpen();
        return false;
    }
    return true;
}

bool ChannelSource::Take(cv::Mat& frame)
{
    std::lock_guard lock(m_mutex);
    if (!m_fresh)
        return false;
    cv::swap(frame, m_newest);
    m_fresh = false;
    return true;
}

bool ChannelSource::WaitTake(cv::Mat& frame, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (!m_fresh)
        m_arrived.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                           [this] { return m_fresh || m_stop.load(); });
    if (!m_fresh)
        return false;
    cv::swap(frame, m_newest);
    m_fresh = false;
    return true;
}

bool ChannelSource::SignalLost() const
{
    return !m_open.load() || NowMs() - m_lastFrameMs.load() > kStallMs;
}

void ChannelSource::RequestStop()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_stop.load() && m_resting)
            m_draining = true;  // the reader reads what came during its rest first
        m_stop = true;
        if (m_stopRequestedMs.load() == 0)
            m_stopRequestedMs = NowMs();
    }
    m_wake.notify_all();
    m_arrived.notify_all();
    m_decodes.Wake();
    std::unique_lock lock(m_mutex);
    m_drained.wait_for(lock, std::chrono::milliseconds(2 * kDrainMs), [this] { return !m_draining.load(); });
}

void ChannelSource::Stop()
{
    RequestStop();
    if (m_thread.joinable())
        m_thread.join();
    if (m_subThread.joinable())
        m_subThread.join();
    if (m_decodeThread.joinable())
        m_decodeThread.join();
    if (!m_leftOpen.load())
        CloseCapture();
    m_open = false;
}

bool ChannelSource::StopWithin(int ms)
{
    RequestStop();
    if (m_leftOpen.load())
        return false;
    if (m_thread.joinable()) {
        const int64_t until = m_stopRequestedMs.load() + ms;
        auto ended = [this] { return m_readerEnded.load() && m_subEnded.load() && m_decodeEnded.load(); };
        while (!ended() && NowMs() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ended()) {
            m_thread.detach();
            if (m_subThread.joinable())
                m_subThread.detach();
            if (m_decodeThread.joinable())
                m_decodeThread.detach();
            return false;
        }
    }
    Stop();
    return true;
}

void ChannelSource::ReaderLoop()
{
    int pauseMs = kFirstPauseMs;
    cv::Mat frame;
    while (!m_stop) {
        if (!m_open) {
            // A network camera whose port does not answer is looked for again soon and cheaply;
            // one that answers but does not open waits the growing pause.
            const bool quickCheck = IsNetwork() && Failure() != NetFailure::NoPicture &&
                                    Failure() != NetFailure::Unauthorized && Failure() != NetFailure::NotFound &&
                                    Failure() != NetFailure::NoStream;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(Jittered(quickCheck ? kNetCheckMs : pauseMs)),
                                [this] { return m_stop.load(); });
            }
            if (Stopping())
                break;
            if (quickCheck && !NetPortAnswers())
                continue;
            // See LeaveCameraOpen: no new pipeline while the system refuses threads.
            if (ThreadStartWasRefused() || !OpenCapture()) {
                pauseMs = NextPauseMs(pauseMs);
                continue;
            }
            pauseMs = kFirstPauseMs;
            m_failure = static_cast<int>(NetFailure::None);
            m_lastFrameMs = NowMs();
            m_open = true;
            ++m_reopens;
        }
        if (m_net && m_need.load() == static_cast<int>(PictureNeed::None))
            frame.release();  // no picture is wanted: its buffer goes
        // Every picture is grabbed, so the camera's queue never backs up; only those the gate
        // lets through are decoded and handed on.
        const int64_t before = NowMs();
        const bool grabbed = Grab();
        const int64_t now = NowMs();
        if (grabbed && m_net && !m_net->HasPicture()) {
            m_lastFrameMs = now;  // a picture came, copied but not decoded: the camera lives
            if (now - before >= kCaughtUpMs || NewestRead())
                if (const int rest = RestMs(AffordedNeed(), m_net->CameraTime()); rest > 0)
                    Rest(rest);
            continue;
        }
        if (grabbed)
            ++m_grabbed;
        if (grabbed && !m_net && !m_gate.Take(now)) {
            m_lastFrameMs = now;
            continue;
        }
        if (!grabbed || !Retrieve(frame)) {
            // A failed or timed-out read: the camera is gone until it opens again.
            m_open = false;
            CloseCapture();
            if (m_net && Failure() == NetFailure::None)
                m_failure = static_cast<int>(NetFailure::Lost);
            continue;
        }
        m_lastFrameMs = now;
        ++m_handed;
        Hand(frame, m_takenRead);
    }
}

void ChannelSource::Hand(cv::Mat& frame, std::chrono::steady_clock::time_point taken, const cv::Size* fit)
{
    {
        std::lock_guard lock(m_mutex);
        if (fit && *fit != Fit())
            return;  // made for a size no longer asked for (a small preview, and now a photo)
        cv::swap(frame, m_newest);
        m_takenNewest = taken;
        m_fresh = true;
    }
    m_arrived.notify_one();
}

void ChannelSource::SmallStreamLoop()
{
    // The small stream is looked for as a down camera is: a TCP connection every kNetCheckMs, and
    // opened once its port answers. While it is down the main stream gives the pictures.
    bool first = true;
    cv::Mat frame;
    while (!Stopping()) {
        if (!m_sub->IsOpen()) {
            m_subOpen = false;
            if (!first) {
                std::unique_lock lock(m_mutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(kNetCheckMs), [this] { return m_stop.load(); });
            }
            first = false;
            if (Stopping())
                break;
            if (TryNetConnect(m_source.subTarget, 1000) != NetReach::Connected ||
                !m_sub->Open(m_source.subTarget, kNetOpenTimeoutMs))
                continue;
            m_subOpen = true;
        }
        const PictureNeed need = static_cast<PictureNeed>(m_need.load());
        if (need == PictureNeed::None)
            frame.release();
        m_sub->SetDecoding(need == PictureNeed::None ? PictureNeed::None : PictureNeed::All);
        const bool got = m_sub->Next(kNetReadTimeoutMs);
        m_subDecoded = m_sub->Decoded();
        if (!got) {
            m_sub->Close();
            continue;
        }
        if (m_sub->HasPicture() && m_subGate.Take(NowMs()) && m_sub->Picture(frame, Fit()))
            Hand(frame, m_sub->Taken());
    }
}

cv::Mat NoSignalPicture(cv::Size size)
{
    if (size.width <= 0 || size.height <= 0)
        return {};
    QImage image(size.width, size.height, QImage::Format_RGB888);
    image.fill(QColor(40, 40, 40));
    {
        QPainter painter(&image);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(std::max(12, std::min(size.height / 6, size.width / 8)));
        painter.setFont(font);
        painter.setPen(QColor(255, 196, 64));
        painter.drawText(QRect(0, 0, size.width, size.height), Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("无视频信号"));
    }
    cv::Mat rgb(size.height, size.width, CV_8UC3, image.bits(), static_cast<size_t>(image.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

std::unique_ptr<ChannelSource> MakeChannelSource(int deviceIndex, double fps)
{
    CameraSource source;
    if (!CCameraDS().GetDeviceSource(deviceIndex, source))
        return nullptr;
    return std::make_unique<ChannelSource>(std::move(source), CameraSize::Requested(deviceIndex), fps);
}
