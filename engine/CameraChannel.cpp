#include "engine/CameraChannel.h"

#include "engine/ChannelSource.h"
#include "engine/Letterbox.h"
#include "engine/MonitorEngine.h"
#include "media/OwnFileCatalogue.h"
#include "platform/ThreadStart.h"
#include "settings/RecordFolder.h"

#include <opencv2/imgproc.hpp>
#include <cerrno>
#include <cmath>
#include <filesystem>

const char* const kWriterFourccs[9] = {"XVID", "PIM1", "MJPG", "MP42", "DIV3",
                                       "DIVX", "U263", "I263", "FLV1"};

namespace {
// Failures that another folder would not help: the disk is full, not gone.
bool IsNoRoom(int err) { return err == ENOSPC || err == EDQUOT; }
}

std::atomic<bool> CameraChannel::s_leftBehind{false};

CameraChannel::CameraChannel() = default;

CameraChannel::~CameraChannel() { CloseChannel(); }

void CameraChannel::ReadFrame(cv::Mat& frame)
{
    if (sourceKind != SourceCapture)
        return;
    try {
        capture >> frame;
    } catch (const cv::Exception&) {
        frame.release();
    }
}

bool CameraChannel::ProbeFrameSize()
{
    if (sourceKind == SourceNone)
        return false;
    for (int i = 0; i < 10; ++i) {
        cv::Mat frame;
        ReadFrame(frame);
        if (frame.cols != 0 && frame.rows != 0) {
            width = frame.cols;
            height = frame.rows;
            return true;
        }
    }
    return false;
}

std::string CameraChannel::CurrentFileName() const
{
    std::lock_guard lock(m_nameMutex);
    return fileName;
}

void CameraChannel::SetFileName(const std::string& name)
{
    std::lock_guard lock(m_nameMutex);
    fileName = name;
}

void CameraChannel::NoteOwnFile(const std::string& path) const
{
    if (catalogue)
        catalogue->Enter(path);
}

bool CameraChannel::OpenWriter(double fps)
{
    if (fileName.empty())
        return writerOpen != 0;
    writerOpen = 0;
    recordState = RecordNone;
    int renames = 0;
    for (size_t i = 0; i < std::size(kWriterFourccs);) {
        const char* code = kWriterFourccs[i];
        if (!writer.Open(fileName, AviWriter::FourccOf(code), fps, width, height) &&
            writer.LastFault() == AviWriter::Fault::File && writer.ErrorNumber() == EEXIST) {
            // Never over an existing file: the recording takes the next copy number of its second.
            const std::string next = NextCopyRecordingFileName(fileName);
            if (!next.empty() && ++renames <= kMaxRenames) {
                SetFileName(next);
                continue;  // the same code again
            }
        }
        ++i;
        if (writer.IsOpen()) {
            NoteOwnFile(fileName);
            writerOpen = 1;
            writerFps = fps;
            recordState = Recording;
            m_pacer.Reset();
            return true;
        }
        if (writer.LastFault() == AviWriter::Fault::File) {
            writerFps = fps;
            recordErrno = writer.ErrorNumber();
            recordError = writer.ErrorText();
            recordState = RecordWaiting;
            m_nextRetry = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryMs);
            return false;
        }
    }
    return false;
}

const cv::Mat* CameraChannel::SizedForRecording(const cv::Mat& frame)
{
    if (frame.cols == width && frame.rows == height && frame.type() == CV_8UC3)
        return &frame;
    if (frame.type() == CV_8UC3) {
        Letterbox(frame, m_sized, cv::Size(width, height));
    } else {
        cv::Mat bgr;
        if (frame.channels() == 1)
            cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
        else if (frame.channels() == 4)
            cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
        else
            return nullptr;
        Letterbox(bgr, m_sized, cv::Size(width, height));
    }
    return &m_sized;
}

bool CameraChannel::WritePaced(const cv::Mat& frame, bool newPicture, std::chrono::steady_clock::time_point at)
{
    const cv::Mat* out = SizedForRecording(frame);
    if (!out)
        return true;
    auto now = std::chrono::steady_clock::now();
    if (at != std::chrono::steady_clock::time_point{} && at < now)
        now = at;
    if (!m_pacer.Started()) {
        m_pacer.Start(now, writerFps);
        if (firstFrameMs.load() == 0)
            firstFrameMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               m_pacer.SlotStart(0).time_since_epoch()).count();
    }
    // A camera that stalls is recorded as without signal, so a gap means the worker did not run:
    // it is filled to keep the file in real time, unless it is too long to be worth it.
    const int64_t due = m_pacer.Due(now, newPicture, kMaxFillSeconds);
    while (m_pacer.Written() < due) {
        if (!writer.Write(*out))
            return !writer.FileFailed();
        m_pacer.Wrote();
        ++framesWritten;
    }
    return true;
}

std::chrono::steady_clock::time_point CameraChannel::NextRepeatDue() const
{
    if (writerOpen != 1 || recordState != Recording || writerFps <= 0 || !m_pacer.Started())
        return std::chrono::steady_clock::time_point::max();
    return m_pacer.NextDue();
}

bool CameraChannel::StartNewFile(time_t now)
{
    const std::string day = FormatTime("%Y-%m-%d", now) + "/";
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string folder = saveFolder;
        if (attempt == 1) {
            if (fallbackFolder.empty())
                fallbackFolder = GetDefaultRecordFolder();
            if (fallbackFolder == saveFolder)
                return false;
            folder = fallbackFolder;
        }
        // A folder deleted during the run is made again.
        std::error_code ec;
        std::filesystem::create_directories(folder + day, ec);
        // A name taken in this second gets a copy number (OpenWriter).
        SetFileName(RecordingFileName(folder + day, now, number));
        if (OpenWriter(writerFps)) {
            inFallbackFolder = attempt == 1;
            return true;
        }
        // A full disk waits for room; a folder that cannot be had gives way to the default one.
        if (recordState != RecordWaiting || IsNoRoom(recordErrno) || !mayFallBack)
            return false;
    }
    return false;
}

CameraChannel::RecordEvent CameraChannel::RecordFrame(const cv::Mat& frame, time_t now, bool newPicture,
                                                      std::chrono::steady_clock::time_point at)
{
    if (frame.empty())
        return RecordEvent::None;
    if (recordState == Recording) {
        if (!writerOpen || writerFps <= 0 || WritePaced(frame, newPicture, at))
            return RecordEvent::None;
        // The file system refused: keep what the file has, and try a new file later.
        recordErrno = writer.ErrorNumber();
        recordError = writer.ErrorText();
        writer.Close();
        writerOpen = 0;
        recordState = RecordWaiting;
        m_nextRetry = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryMs);
        return RecordEvent::Failed;
    }
    if (recordState != RecordWaiting || std::chrono::steady_clock::now() < m_nextRetry)
        return RecordEvent::None;
    m_nextRetry = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryMs);
    if (!StartNewFile(now))
        return RecordEvent::None;
    WritePaced(frame, true);
    return RecordEvent::Resumed;
}

CameraChannel::RecordEvent CameraChannel::StartSegmentFile(time_t t0, std::unique_ptr<AviWriter>& finished)
{
    if (writerOpen != 1 || recordState != Recording)
        return RecordEvent::None;
    const std::string folder = (inFallbackFolder ? fallbackFolder : saveFolder) + FormatTime("%Y-%m-%d", t0) + "/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a new day, or a folder deleted meanwhile
    finished = writer.Detach();
    writerOpen = 0;
    // A name taken in this second gets a copy number (OpenWriter).
    SetFileName(RecordingFileName(folder, t0, number));
    if (OpenWriter(writerFps))
        return RecordEvent::None;
    // The new file could not be had: a file-system fault waits for a new file (RecordWaiting),
    // as a failed write does.
    if (recordState == RecordWaiting)
        return RecordEvent::Failed;
    return RecordEvent::None;
}

void CameraChannel::FlushIfDue()
{
    if (writerOpen != 1 || recordState != Recording)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextFlush)
        return;
    m_nextFlush = now + std::chrono::milliseconds(kFlushMs);
    // A failed flush marks the file as failed; the next frame's write reports it.
    writer.Flush();
}

void CameraChannel::CloseChannel()
{
    // The file first: nothing the camera does can keep it from being final.
    if (writerOpen == 1) {
        writer.Close();
        writerOpen = 0;
    }
    recordState = RecordNone;
    if (sourceKind == SourceCapture)
        capture.release();
    // Once the system has refused threads, a camera's pipeline may have threads that never
    // started: taking it down can crash the ones that did. It stays open until the process ends.
    if (feed && ThreadStartWasRefused())
        feed->LeaveCameraOpen();
    // A reader stuck in the camera (an open that never returns), or a camera that must stay open,
    // is left behind, never freed.
    if (feed && !feed->StopWithin(kReaderStopMs)) {
        (void)feed.release();
        s_leftBehind = true;
    }
    feed.reset();
    sourceKind = SourceNone;
}
