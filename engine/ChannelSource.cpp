#include "engine/ChannelSource.h"

#include "devices/CameraSize.h"
#include "platform/ThreadStart.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <opencv2/imgproc.hpp>
#include <algorithm>

int ChannelSource::NextPauseMs(int pauseMs)
{
    if (pauseMs < kFirstPauseMs)
        return kFirstPauseMs;
    return pauseMs >= kLongestPauseMs / 2 ? kLongestPauseMs : pauseMs * 2;
}

ChannelSource::ChannelSource(CameraSource source, cv::Size requestedSize)
    : m_source(std::move(source)), m_requested(requestedSize)
{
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
    return OpenCameraCapture(m_capture, m_source, m_requested);
}

bool ChannelSource::Read(cv::Mat& frame)
{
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
    // Up to 10 reads, and no longer than one read time limit in all: a stream that opened yet
    // sends nothing is left to the reader, which opens it again.
    const int64_t until = NowMs() + kNetReadTimeoutMs;
    for (int i = 0; i < 10 && !m_stop && NowMs() < until; ++i) {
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
    if (!TryStartThread(m_thread, [this] { ReaderLoop(); })) {
        m_capture.release();
        m_open = false;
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

bool ChannelSource::SignalLost() const
{
    return !m_open.load() || NowMs() - m_lastFrameMs.load() > kStallMs;
}

void ChannelSource::RequestStop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
}

void ChannelSource::Stop()
{
    RequestStop();
    if (m_thread.joinable())
        m_thread.join();
    m_capture.release();
    m_open = false;
}

void ChannelSource::ReaderLoop()
{
    int pauseMs = kFirstPauseMs;
    cv::Mat frame;
    while (!m_stop) {
        if (!m_open) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return m_stop.load(); });
            }
            if (m_stop)
                break;
            if (!OpenCapture()) {
                pauseMs = NextPauseMs(pauseMs);
                continue;
            }
            pauseMs = kFirstPauseMs;
            m_lastFrameMs = NowMs();
            m_open = true;
            ++m_reopens;
        }
        if (!Read(frame)) {
            // A failed or timed-out read: the camera is gone until it opens again.
            m_open = false;
            m_capture.release();
            continue;
        }
        m_lastFrameMs = NowMs();
        std::lock_guard lock(m_mutex);
        cv::swap(frame, m_newest);
        m_fresh = true;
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

std::unique_ptr<ChannelSource> MakeChannelSource(int deviceIndex)
{
    CameraSource source;
    if (!CCameraDS().GetDeviceSource(deviceIndex, source))
        return nullptr;
    return std::make_unique<ChannelSource>(std::move(source), CameraSize::Requested(deviceIndex));
}
