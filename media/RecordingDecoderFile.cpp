// The RecordingDecoder's side that reads the file: an AVI through OpenCV's FFmpeg back end and
// AviFrameCounter, a Matroska copy through MatroskaReader and MatroskaCounter.
#include "media/RecordingDecoder.h"

// Asks the counter of whichever reader the file uses; returns false when that counter is not set.
bool RecordingDecoder::CountUpdate()
{
    if (m_matroska)
        return m_mkvCounter && m_mkvCounter->Update();
    return m_counter && m_counter->Update();
}

// The counter is dereferenced without a check, so the counter for the current kind of file must
// exist.
const AviInfo& RecordingDecoder::CountInfo() const
{
    return m_matroska ? m_mkvCounter->Info() : m_counter->Info();
}

// Releases both readers and resets the read position, the held slot and the current-image flag, so
// the next read returns frame 0. An OpenCV exception becomes false.
bool RecordingDecoder::OpenCapture()
{
    m_cap.release();
    m_mkv.Release();
    m_next = 0;
    m_heldSlot = -1;
    m_imageCurrent = false;
    if (m_matroska)
        return m_mkv.Open(m_s.path, m_s.beingWritten && !m_s.info.closed);
    try {
        return m_cap.open(m_s.path, cv::CAP_FFMPEG) && m_cap.isOpened();
    } catch (const cv::Exception&) {
        m_cap.release();
        return false;
    }
}

bool RecordingDecoder::PlaceAt(int64_t frame)
{
    if (!m_matroska)
        return SkipTo(frame, false);
    // Converts frame to ms: frame 50 at rate 25 and scale 1 seeks to 2000 ms.
    if (!m_mkv.SeekMs(static_cast<double>(frame) * 1000.0 * m_s.info.scale / m_s.info.rate))
        return false;
    m_next = frame;
    m_heldSlot = -1;
    m_imageCurrent = false;
    return true;
}

bool RecordingDecoder::GrabPicture(double& ms)
{
    if (m_matroska) {
        if (!m_mkv.Grab())
            return false;
        ms = m_mkv.PictureMs();
    } else {
        try {
            if (!m_cap.grab())
                return false;
            ms = m_cap.get(cv::CAP_PROP_POS_MSEC);
        } catch (const cv::Exception&) {
            return false;
        }
    }
    // Only a successful grab updates the time.
    m_grabbedMs = ms;
    return true;
}

bool RecordingDecoder::RetrievePicture(cv::Mat& frame)
{
    // An empty picture counts as a failed read.
    if (m_matroska)
        return m_mkv.Retrieve(frame) && !frame.empty();
    try {
        return m_cap.retrieve(frame) && !frame.empty();
    } catch (const cv::Exception&) {
        return false;
    }
}
