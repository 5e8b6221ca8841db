// Decodes one recording for the player on a thread of its own, through OpenCV's FFmpeg back end
// (AVI) or MatroskaReader (Matroska copies of a camera's stream, whose positions are a fixed grid
// over the file's time, see MatroskaGrid): open, play at 1x, 2x or 4x the file's frame rate,
// pause, seek to a frame, step. An AVI file without an index (left by a crashed run, or still being
// written) is read on from its start to reach a frame; a Matroska file is sought by its time. A
// file still being written plays on as far as it is written. The commands are called
// from one thread (the player's UI thread) and return at once; TakeState and State any thread.
#pragma once
#include "media/AviScan.h"
#include "media/MatroskaInfo.h"
#include "media/MatroskaReader.h"
#include "media/PlaybackClock.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct DecoderState {
    enum Phase { Idle, Opening, Ready, Failed };
    enum Failure { NoFailure, NotPlayable, NoFrames, DecoderFailed, NoThread };

    uint64_t serial = 0;        // the Open call this state belongs to: 1 for the first, and so on
    Phase phase = Idle;
    Failure failure = NoFailure;
    std::string path;
    AviInfo info;               // rate, size, and the frames written so far
    bool beingWritten = false;  // the caller says a run still writes the file
    bool playing = false;
    int speed = 1;
    bool seeking = false;       // reading on through a file without index to reach a frame
    bool waiting = false;       // playing at the last frame written so far, waiting for the writer
    bool atEnd = false;         // stopped at the last frame of the file
    int64_t position = -1;      // the frame in image; -1 before the first
    int64_t seekTarget = -1;    // the frame a seek under way will show; -1 when none
    cv::Mat image;              // that frame, BGR; never changed once handed out
    double pictureMs = -1;      // when the picture in image was taken, ms after the file's first; -1 unknown

    FrameRate Rate() const { return {info.rate, info.scale}; }
};

class RecordingDecoder {
public:
    // notify is called on the decoder thread when a new state is ready and the previous one has
    // been taken (so a slow reader gets one call per state it takes, never a flood).
    explicit RecordingDecoder(std::function<void()> notify = {});
    ~RecordingDecoder();  // stops the thread and waits for it
    RecordingDecoder(const RecordingDecoder&) = delete;
    RecordingDecoder& operator=(const RecordingDecoder&) = delete;

    // Opens a file and shows its first frame. beingWritten: a run still writes it, so it is read
    // only as far as it is written and playing waits at its end for more.
    void Open(const std::string& path, bool beingWritten);
    void Close();
    // Closes the file and waits (up to a few seconds) until the decoding thread let go of it, so
    // that the file may be deleted or replaced at once. Returns false when it did not in time.
    bool CloseAndWait();
    void Play();   // from the start again when stopped at the end
    void Pause();
    void Seek(int64_t frame);
    void Step(int delta);  // pauses, then shows the frame delta frames on
    void SetSpeed(int speed);
    void SetBeingWritten(bool beingWritten);

    // The latest state; taking it lets the next new state call notify again.
    DecoderState TakeState();
    DecoderState State() const;

    // Frames left unread at the end of a file that is still being written: the demuxer and the
    // decoder look one packet ahead, and a read that meets the end of the file ends the stream.
    static constexpr int kWriterMargin = 2;

private:
    struct Command {
        enum Kind { Open, Close, Play, Pause, Seek, Step, Speed, Written } kind;
        std::string path;
        int64_t value = 0;
    };
    using Clock = std::chrono::steady_clock;

    void Push(Command c);
    void Run();
    void Execute(const Command& c);
    Clock::time_point NextWake(Clock::time_point now) const;
    void DoWork(Clock::time_point now);

    void TryOpen();
    bool OpenCapture();
    // The counter of the file's frames (AviFrameCounter or MatroskaCounter).
    bool CountUpdate();
    const AviInfo& CountInfo() const;
    // After OpenCapture: the next read returns frame `frame` (a Matroska file seeks to its time).
    bool PlaceAt(int64_t frame);
    bool GrabPicture(double& ms);
    bool RetrievePicture(cv::Mat& frame);
    void Fail(DecoderState::Failure failure);
    int64_t Available() const;
    bool Refresh();
    bool ReadNext(bool keep);
    bool SkipTo(int64_t target, bool interruptible);
    void StreamEnded();
    void SeekWork();
    void PlayWork(Clock::time_point now);
    void StartClock();
    void Publish();
    bool Interrupted() const;

    // Shared with the caller, under m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Command> m_commands;
    std::atomic<int> m_pending{0};
    std::atomic<bool> m_quit{false};
    DecoderState m_published;
    bool m_notifyPending = false;
    std::function<void()> m_notify;
    uint64_t m_serial = 0;  // Open calls so far (caller's side)
    std::condition_variable m_closedCv;
    int64_t m_closeTickets = 0;  // CloseAndWait calls so far (caller's side)
    int64_t m_closedTicket = 0;  // the last of them carried out, under m_mutex

    // The decoder thread's own.
    DecoderState m_s;
    std::unique_ptr<AviFrameCounter> m_counter;
    cv::VideoCapture m_cap;
    bool m_matroska = false;  // the file is read by the two below instead
    std::unique_ptr<MatroskaCounter> m_mkvCounter;
    MatroskaReader m_mkv;
    double m_grabbedMs = -1;  // the time of the picture read last (held or shown)
    int64_t m_next = 0;  // the frame the next read of m_cap returns
    // A file copied from a camera's stream has empty frames (slots without a picture, which show
    // the picture before): a picture read ahead of its slot waits here until m_next reaches it.
    int64_t m_heldSlot = -1;  // -1: none waits
    bool m_imageCurrent = false;  // m_s.image is the picture of the frame before m_next
    bool Advance(bool keep, cv::Mat& frame);
    std::optional<int64_t> m_seekTarget;
    int64_t m_decodable = -1;        // frames the decoder gave before its stream ended; -1 unknown
    int64_t m_countAtStreamEnd = 0;  // frames the file held then
    PlaybackClock m_clock;
    Clock::time_point m_nextPoll{};

    bool m_threadFailed = false;
    std::thread m_thread;
};
