#include "media/RecordingDecoder.h"

#include <cmath>

#include <algorithm>
#include <system_error>

namespace {

// How often a file still being written is looked at again while waiting for it.
constexpr auto kPollInterval = std::chrono::milliseconds(250);
// Frames read in one go before queued commands are looked at again.
constexpr int kFramesPerSlice = 32;
// Playing that falls further behind than this (a slow machine at 4x) goes on from where it is
// instead of racing to catch up.
constexpr int64_t kMaxLagMs = 2000;

}  // namespace

RecordingDecoder::RecordingDecoder(std::function<void()> notify) : m_notify(std::move(notify))
{
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        m_threadFailed = true;
    }
}

RecordingDecoder::~RecordingDecoder()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void RecordingDecoder::Push(Command c)
{
    if (m_threadFailed) {
        if (c.kind == Command::Open) {
            {
                std::lock_guard lock(m_mutex);
                m_published = DecoderState();
                m_published.serial = static_cast<uint64_t>(c.value / 2);
                m_published.path = c.path;
                m_published.phase = DecoderState::Failed;
                m_published.failure = DecoderState::NoThread;
            }
            if (m_notify)
                m_notify();
        }
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(c));
        ++m_pending;
    }
    m_cv.notify_all();
}

void RecordingDecoder::Open(const std::string& path, bool beingWritten)
{
    Push({Command::Open, path, static_cast<int64_t>(++m_serial) * 2 + (beingWritten ? 1 : 0)});
}

void RecordingDecoder::Close() { Push({Command::Close, {}, 0}); }

bool RecordingDecoder::CloseAndWait()
{
    if (m_threadFailed)
        return true;
    const int64_t ticket = ++m_closeTickets;
    Push({Command::Close, {}, ticket});
    std::unique_lock lock(m_mutex);
    return m_closedCv.wait_for(lock, std::chrono::seconds(5), [&] { return m_closedTicket >= ticket || m_quit; });
}
void RecordingDecoder::Play() { Push({Command::Play, {}, 0}); }
void RecordingDecoder::Pause() { Push({Command::Pause, {}, 0}); }
void RecordingDecoder::Seek(int64_t frame) { Push({Command::Seek, {}, frame}); }
void RecordingDecoder::Step(int delta) { Push({Command::Step, {}, delta}); }
void RecordingDecoder::SetSpeed(int speed) { Push({Command::Speed, {}, speed}); }
void RecordingDecoder::SetBeingWritten(bool beingWritten) { Push({Command::Written, {}, beingWritten ? 1 : 0}); }

DecoderState RecordingDecoder::TakeState()
{
    std::lock_guard lock(m_mutex);
    m_notifyPending = false;
    return m_published;
}

DecoderState RecordingDecoder::State() const
{
    std::lock_guard lock(m_mutex);
    return m_published;
}

void RecordingDecoder::Publish()
{
    bool call = false;
    {
        std::lock_guard lock(m_mutex);
        m_published = m_s;
        m_published.seekTarget = m_seekTarget ? *m_seekTarget : -1;
        if (!m_notifyPending) {
            m_notifyPending = true;
            call = true;
        }
    }
    if (call && m_notify)
        m_notify();
}

bool RecordingDecoder::Interrupted() const { return m_pending.load() > 0 || m_quit.load(); }

void RecordingDecoder::Run()
{
    for (;;) {
        std::optional<Command> command;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_quit)
                    return;
                if (!m_commands.empty())
                    break;
                const auto now = Clock::now();
                const auto wake = NextWake(now);
                if (wake <= now)
                    break;
                if (wake == Clock::time_point::max())
                    m_cv.wait(lock);
                else
                    m_cv.wait_until(lock, wake);
            }
            if (!m_commands.empty()) {
                command = std::move(m_commands.front());
                m_commands.pop_front();
                --m_pending;
            }
        }
        if (command)
            Execute(*command);
        else
            DoWork(Clock::now());
    }
}

RecordingDecoder::Clock::time_point RecordingDecoder::NextWake(Clock::time_point now) const
{
    switch (m_s.phase) {
    case DecoderState::Opening:
        return m_nextPoll;
    case DecoderState::Ready:
        if (m_seekTarget)
            return now;
        if (!m_s.playing)
            return Clock::time_point::max();
        if (m_s.waiting)
            return m_nextPoll;
        return m_clock.DueTime(m_s.position + 1);
    default:
        return Clock::time_point::max();
    }
}

void RecordingDecoder::DoWork(Clock::time_point now)
{
    if (m_s.phase == DecoderState::Opening)
        TryOpen();
    else if (m_s.phase == DecoderState::Ready && m_seekTarget)
        SeekWork();
    else if (m_s.phase == DecoderState::Ready && m_s.playing)
        PlayWork(now);
}

void RecordingDecoder::Execute(const Command& c)
{
    switch (c.kind) {
    case Command::Open: {
        m_cap.release();
        m_mkv.Release();
        m_matroska = IsMatroskaPath(c.path);
        m_counter.reset();
        m_mkvCounter.reset();
        if (m_matroska)
            m_mkvCounter = std::make_unique<MatroskaCounter>(c.path);
        else
            m_counter = std::make_unique<AviFrameCounter>(c.path);
        m_s = DecoderState();
        m_s.serial = static_cast<uint64_t>(c.value / 2);
        m_s.beingWritten = (c.value & 1) != 0;
        m_s.path = c.path;
        m_s.phase = DecoderState::Opening;
        m_seekTarget.reset();
        m_next = 0;
        m_heldSlot = -1;
        m_decodable = -1;
        TryOpen();
        return;
    }
    case Command::Close: {
        m_cap.release();
        m_mkv.Release();
        m_counter.reset();
        m_mkvCounter.reset();
        const uint64_t serial = m_s.serial;
        m_s = DecoderState();
        m_s.serial = serial;
        m_seekTarget.reset();
        Publish();
        if (c.value > 0) {
            {
                std::lock_guard lock(m_mutex);
                m_closedTicket = std::max(m_closedTicket, c.value);
            }
            m_closedCv.notify_all();
        }
        return;
    }
    case Command::Written:
        m_s.beingWritten = c.value != 0;
        if (m_s.phase == DecoderState::Ready)
            Refresh();
        Publish();
        return;
    case Command::Speed:
        m_s.speed = std::clamp(static_cast<int>(c.value), 1, 16);
        if (m_s.playing)
            StartClock();
        Publish();
        return;
    default:
        break;
    }
    if (m_s.phase == DecoderState::Opening && (c.kind == Command::Play || c.kind == Command::Pause)) {
        // Remembered until the file can be opened.
        m_s.playing = c.kind == Command::Play;
        Publish();
        return;
    }
    if (m_s.phase != DecoderState::Ready)
        return;
    switch (c.kind) {
    case Command::Play:
        if (m_s.atEnd && !m_seekTarget)
            m_seekTarget = 0;
        m_s.atEnd = false;
        m_s.waiting = false;
        m_s.playing = true;
        StartClock();
        break;
    case Command::Pause:
        m_s.playing = false;
        m_s.waiting = false;
        break;
    case Command::Seek:
        Refresh();
        m_seekTarget = std::clamp<int64_t>(c.value, 0, std::max<int64_t>(0, Available() - 1));
        m_s.atEnd = false;
        m_s.waiting = false;
        break;
    case Command::Step: {
        m_s.playing = false;
        m_s.waiting = false;
        m_s.atEnd = false;
        if (c.value > 0 && !m_seekTarget && m_s.position + c.value == m_next) {
            if (m_next >= Available())
                Refresh();
            if (m_next < Available() && ReadNext(true))
                break;
        }
        const int64_t base = m_seekTarget ? *m_seekTarget : m_s.position;
        const int64_t target = std::clamp<int64_t>(base + c.value, 0, std::max<int64_t>(0, Available() - 1));
        if (target != m_s.position || m_seekTarget)
            m_seekTarget = target;
        break;
    }
    default:
        break;
    }
    Publish();
}

int64_t RecordingDecoder::Available() const
{
    const AviInfo& info = m_s.info;
    const int64_t margin = m_s.beingWritten && !info.closed ? kWriterMargin : 0;
    return std::max<int64_t>(0, info.frames - margin);
}

bool RecordingDecoder::Refresh()
{
    if (!CountUpdate())
        return false;
    const int64_t before = Available();
    m_s.info = CountInfo();
    if (m_decodable >= 0) {
        if (m_s.info.frames > m_countAtStreamEnd)
            m_decodable = -1;  // written on since: worth another try
        else
            m_s.info.frames = std::min(m_s.info.frames, m_decodable);
    }
    return Available() > before;
}

void RecordingDecoder::StreamEnded()
{
    // The decoder gives fewer frames than the file holds (a damaged last frame, say): what it
    // gave is all there is, until the file grows.
    m_decodable = m_next;
    m_countAtStreamEnd = m_counter || m_mkvCounter ? CountInfo().frames : m_s.info.frames;
    m_s.info.frames = std::min(m_s.info.frames, m_next);
}

void RecordingDecoder::Fail(DecoderState::Failure failure)
{
    m_cap.release();
    m_mkv.Release();
    m_s.phase = DecoderState::Failed;
    m_s.failure = failure;
    m_s.playing = false;
    m_s.waiting = false;
    m_seekTarget.reset();
    Publish();
}

void RecordingDecoder::TryOpen()
{
    const bool counted = CountUpdate();
    if (counted)
        m_s.info = CountInfo();
    if (!counted || Available() < 1) {
        if (m_s.beingWritten) {
            // The writer has not written the headers or the first frames yet.
            m_s.waiting = true;
            m_nextPoll = Clock::now() + kPollInterval;
            Publish();
            return;
        }
        Fail(counted ? DecoderState::NoFrames : DecoderState::NotPlayable);
        return;
    }
    if (!OpenCapture()) {
        Fail(DecoderState::DecoderFailed);
        return;
    }
    m_s.phase = DecoderState::Ready;
    m_s.waiting = false;
    if (!ReadNext(true)) {
        Fail(DecoderState::DecoderFailed);
        return;
    }
    if (m_s.playing)
        StartClock();
    Publish();
}

bool RecordingDecoder::Advance(bool keep, cv::Mat& frame)
{
    // Frame m_next: a picture read ahead waits for its slot, and the empty slots before it repeat
    // the picture shown (frame stays empty).
    if (m_heldSlot < 0) {
        double ms = 0;
        if (!GrabPicture(ms))
            return false;
        // The slot the picture's time stamp gives (its count of pictures would not): an AVI
        // picture's own slot, a Matroska picture's first position at or after its time.
        const FrameRate rate = m_s.Rate();
        const int64_t slot = !rate.Valid() || !std::isfinite(ms) ? m_next
                             : m_matroska                        ? MatroskaSlot(ms, rate)
                                                                 : std::llround(ms * rate.rate / (1000.0 * rate.scale));
        m_heldSlot = slot > m_next ? slot : m_next;
    }
    // An empty slot right after a seek has no picture before it at hand: it shows the next one.
    const bool reached = m_heldSlot == m_next;
    if (reached)
        m_heldSlot = -1;
    if (keep && (reached || !m_imageCurrent)) {
        if (!RetrievePicture(frame))
            return false;
    }
    m_imageCurrent = keep;
    ++m_next;
    return true;
}

bool RecordingDecoder::ReadNext(bool keep)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        cv::Mat frame;
        if (Advance(keep, frame)) {
            if (keep) {
                m_s.position = m_next - 1;
                if (!frame.empty()) {
                    m_s.image = frame;
                    m_s.pictureMs = m_grabbedMs;
                }
            }
            return true;
        }
        // The stream ended early (it met the end of the file while it was written, for example):
        // open the file again and read on to the same place once.
        const int64_t want = m_next;
        if (attempt > 0 || !OpenCapture() || !PlaceAt(want))
            break;
    }
    if (!m_quit.load())
        StreamEnded();
    return false;
}

bool RecordingDecoder::SkipTo(int64_t target, bool interruptible)
{
    // Reads on, without converting the pictures, until the next read returns frame target.
    // Returns false when the stream ended, or a command came in meanwhile (interruptible: the work
    // goes on later from where it got) or the decoder is being destroyed.
    cv::Mat unused;
    while (m_next < target) {
        if (interruptible ? Interrupted() : m_quit.load())
            return false;
        if (!Advance(false, unused))
            return false;
    }
    return true;
}

void RecordingDecoder::SeekWork()
{
    const int64_t target = *m_seekTarget;
    if (m_next != target) {
        bool placed = false;
        if (m_matroska) {
            // Matroska: to the time, by the file's index or libavformat's seeking.
            placed = PlaceAt(target) || (OpenCapture() && PlaceAt(target));
            if (!placed && !OpenCapture())
                return Fail(DecoderState::DecoderFailed);
        } else if (m_s.info.closed) {
            // A closed file has its index: the back end seeks by it. When the file was opened
            // before the writer closed it, the back end has not read the index: open it again.
            for (int attempt = 0; attempt < 2 && !placed; ++attempt) {
                if (attempt > 0 && !OpenCapture())
                    return Fail(DecoderState::DecoderFailed);
                try {
                    placed = m_cap.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(target)) &&
                             static_cast<int64_t>(m_cap.get(cv::CAP_PROP_POS_FRAMES)) == target;
                } catch (const cv::Exception&) {
                    placed = false;
                }
            }
            if (placed) {
                m_next = target;
                m_heldSlot = -1;
                m_imageCurrent = false;
            }
            else if (!OpenCapture())
                return Fail(DecoderState::DecoderFailed);
        }
        if (!placed) {
            // Without an index: on from here, or from the start for a frame behind us.
            if (target < m_next && !OpenCapture())
                return Fail(DecoderState::DecoderFailed);
            if (target - m_next > kFramesPerSlice && !m_s.seeking) {
                m_s.seeking = true;
                Publish();
            }
            if (!SkipTo(target, true)) {
                if (Interrupted())
                    return;  // the seek goes on after the command
                StreamEnded();
                m_seekTarget.reset();
                m_s.seeking = false;
                if (m_next > 0 && m_s.position != m_next - 1) {
                    // Show the last frame there is.
                    m_seekTarget = m_next - 1;
                    return SeekWork();
                }
                Publish();
                return;
            }
        }
    }
    m_seekTarget.reset();
    m_s.seeking = false;
    ReadNext(true);
    if (m_s.playing)
        StartClock();
    Publish();
}

void RecordingDecoder::StartClock() { m_clock.Start(Clock::now(), m_s.position, m_s.speed, m_s.Rate()); }

void RecordingDecoder::PlayWork(Clock::time_point now)
{
    if (m_s.waiting) {
        Refresh();
        if (m_s.position + 1 < Available()) {
            // Written on: play on from here at the normal pace.
            m_s.waiting = false;
            StartClock();
        } else if (!m_s.beingWritten || m_s.info.closed) {
            // Nothing writes it any more: this is the end.
            m_s.waiting = false;
            m_s.playing = false;
            m_s.atEnd = true;
        } else {
            m_nextPoll = now + kPollInterval;
            return;
        }
        Publish();
        return;
    }
    int64_t due = m_clock.DueFrame(now);
    if (FrameMs(due - m_s.position, m_s.Rate()) / m_s.speed > kMaxLagMs) {
        StartClock();
        due = m_s.position + 1;
    }
    if (m_s.position + 1 >= Available())
        Refresh();
    const int64_t target = std::min(due, Available() - 1);
    if (target > m_s.position) {
        // Frames that are due but late are decoded (the next ones need them) and not shown.
        const int64_t skipTo = std::min(target, m_next + kFramesPerSlice);
        bool ok = true;
        while (ok && m_next < skipTo && !Interrupted())
            ok = ReadNext(false);
        if (ok && m_next == target)
            ok = ReadNext(true);
        if (ok) {
            if (m_s.position == target)
                Publish();
            return;  // shown, or more frames to read first, or a command to look at
        }
        // The stream ended before the frames the file should hold.
        m_s.playing = false;
        m_s.atEnd = true;
        Publish();
        return;
    }
    if (m_s.position + 1 < Available())
        return;
    if (m_s.beingWritten && !m_s.info.closed) {
        m_s.waiting = true;
        m_nextPoll = now + kPollInterval;
    } else {
        m_s.playing = false;
        m_s.atEnd = true;
    }
    Publish();
}
