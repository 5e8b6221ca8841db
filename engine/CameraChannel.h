// One camera of a monitoring run: its capture, its recording and its preview cell. Used by one
// thread at a time: built by the UI thread, opened by the launcher, read and recorded by its
// capture worker, closed and destroyed by the UI thread. Members marked "any thread" may be read
// meanwhile from elsewhere.
#pragma once
#include "engine/FramePacer.h"
#include "media/AviWriter.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

class CPreviewCell;
class ChannelSource;
class OwnFileCatalogue;

class CameraChannel {
public:
    enum { SourceNone = 0, SourceCapture = 1 };
    // Where the recording stands.
    enum RecordState {
        RecordNone = 0,     // no writer, and none to be had (no codec, bad frame rate)
        Recording = 1,      // the writer is open and takes frames
        RecordWaiting = 2,  // the file system failed; a new file is tried every kRetryMs
    };
    // What one RecordFrame call changed.
    enum class RecordEvent { None, Failed, Resumed };
    // Pause between two tries of a new file while the file system fails.
    static constexpr int kRetryMs = 2000;

    CameraChannel();
    ~CameraChannel();
    CameraChannel(const CameraChannel&) = delete;
    CameraChannel& operator=(const CameraChannel&) = delete;

    // Fills frame with the next picture of an open capture (empty when it delivered nothing);
    // leaves it unchanged when the channel is not open.
    void ReadFrame(cv::Mat& frame);
    // Reads up to 10 frames to learn the real frame size; false when none had a size.
    bool ProbeFrameSize();
    // Opens the AVI writer on a new file with the first FourCC that works; returns writerOpen. An
    // existing file is never replaced: while the name is taken, the same second's next copy
    // number is tried ("HH：MM：SS #N (2).avi", up to kMaxRenames of them). A file-system failure stops the tries (every code would meet
    // it) and leaves the channel waiting to try a new file (RecordWaiting).
    bool OpenWriter(double fps);
    static constexpr int kMaxRenames = 60;
    // Appends frame to the recording at the writer's rate, against the clock. The file's time is
    // cut into slots of one frame each, the first frame in the middle of the first slot; every
    // slot that has ended without a picture of its own repeats the last one, and a new picture
    // (newPicture) also fills the slot it came in, unless that slot already has one. After a gap
    // in the worker (it did not run: an overloaded machine) the slots missed are filled with the
    // picture at hand, so the file keeps to wall time; only after more than kMaxFillSeconds does
    // it go on from now. `at` (default: now) is the moment the frame stands for; the final frame at
    // a stop passes the moment the stop was requested. When the file fails it is finalised at once; while RecordWaiting, a new
    // file named after `now` is tried every kRetryMs in the day folder of `now` below saveFolder
    // (made again when missing), or, with mayFallBack, below the default recording folder when
    // saveFolder cannot take it for another reason than a full disk. Capture worker only.
    RecordEvent RecordFrame(const cv::Mat& frame, time_t now, bool newPicture = true,
                            std::chrono::steady_clock::time_point at = {});
    static constexpr int kMaxFillSeconds = 60;
    // When the current file next needs a frame if no new picture comes: the end of the first slot
    // without one. time_point::max() when nothing is being recorded. Capture worker only.
    std::chrono::steady_clock::time_point NextRepeatDue() const;
    // Pushes what the writer holds into the file when kFlushMs have passed since the last time, so
    // that a crash loses at most about that much of the recording, also of a quiet camera whose
    // data would fill the write buffer only slowly. Capture worker only.
    void FlushIfDue();
    static constexpr int kFlushMs = 1000;
    // The picture as the recording takes it: frame itself, or a copy scaled (letterboxed) to the
    // recording's size in BGR; null for a picture of no known kind. Capture worker only.
    const cv::Mat* SizedForRecording(const cv::Mat& frame);
    // Segment start (time_t) at which the worker is to go on in a new file; 0: none asked.
    // Set by the UI thread, taken by the capture worker.
    std::atomic<time_t> nextSegment{0};
    // Goes on recording in a new file named after t0 in t0's day folder, without a pause: the
    // finished file is handed back in `finished` (to be closed elsewhere) and the next frame goes
    // into the new one. Nothing when the channel is not recording. Capture worker only.
    RecordEvent StartSegmentFile(time_t t0, std::unique_ptr<AviWriter>& finished);
    // Finalises the recording (the channel no longer records: RecordNone), then releases the
    // capture; a second call does nothing. A camera reader that has not ended kReaderStopMs after
    // its stop request (an open or read that does not return) is left to itself.
    void CloseChannel();
    static constexpr int kReaderStopMs = 6000;
    // Something of a camera was left behind by a close (its reader or its open pipeline): the
    // process must end without taking the libraries down under it. Any thread.
    static bool LeftSomethingBehind() { return s_leftBehind.load(); }

    // The run's catalogue of the files it makes (null: none, as in tests of a channel alone).
    // Every recorder enters each file it makes, the moment it has made it: NoteOwnFile(path).
    std::shared_ptr<OwnFileCatalogue> catalogue;
    void NoteOwnFile(const std::string& path) const;

    // The current file name, for other threads (the worker changes it when it starts a new file).
    std::string CurrentFileName() const;
    // Capture worker: the file it now records into.
    void SetCurrentFileName(const std::string& name) { SetFileName(name); }
    // The camera's stream is copied into the file as it came (a network camera recorded without
    // the time label); the launcher opens no writer for it, its packet recorder makes the files.
    bool copyStream = false;
    // A network camera's time label goes into its pictures: 转码加时间标签 draws it, a copied stream
    // has none, and one chosen to be copied whose codec cannot be follows the profile. Set by the
    // launcher; other cameras follow the profile.
    bool drawLabel = true;

    cv::VideoCapture capture;
    // The camera as the run took it at its start, read and reopened on a thread of its own; set
    // by the launcher, null for a camera that is not in the enumeration.
    std::unique_ptr<ChannelSource> feed;
    AviWriter writer;
    std::string name;            // the camera's caption name
    std::string fileName;        // set by the start operation; by the worker for a new file
    std::string saveFolder;      // the run's save folder, ending with '/'
    bool mayFallBack = false;    // a new file may go to the default folder when saveFolder fails
    std::string fallbackFolder;  // that default folder, found when first needed
    int deviceIndex = 0;
    int number = 1;  // the camera's lasting number, in file names and captions
    CPreviewCell* cell = nullptr;
    int sourceKind = SourceNone;
    int writerOpen = 0;
    int width = 320;
    int height = 240;
    double writerFps = 0;  // frame rate the writer was opened with
    std::atomic<int> recordState{RecordNone};  // any thread
    // The last file-system failure of the recording: its errno and the system's text for it.
    int recordErrno = 0;
    std::string recordError;
    bool inFallbackFolder = false;  // the current file lies below fallbackFolder
    // Recording figures kept by the capture worker: frames appended to the file and the steady
    // clock (ms) at which the first file's first slot begins. Readable from any thread.
    std::atomic<int64_t> framesWritten{0};
    std::atomic<int64_t> firstFrameMs{0};
    // Passes of the capture worker's loop, counted once per iteration (for measurements).
    std::atomic<int64_t> loops{0};
    // Fresh pictures of the camera the worker labelled and handed on, counted once each, and of
    // them those drawn into the preview cell.
    std::atomic<int64_t> pictures{0};
    std::atomic<int64_t> previewsDrawn{0};
    // Recorded around motion only: bytes of compressed pictures kept in memory now, and the most
    // so far (for measurements).
    std::atomic<int64_t> keptBytes{0};
    std::atomic<int64_t> mostKeptBytes{0};

private:
    static std::atomic<bool> s_leftBehind;
    bool WritePaced(const cv::Mat& frame, bool newPicture, std::chrono::steady_clock::time_point at = {});
    bool StartNewFile(time_t now);
    void SetFileName(const std::string& name);

    mutable std::mutex m_nameMutex;  // guards fileName against readers on other threads
    // Frame pacing of the current file.
    FramePacer m_pacer;
    cv::Mat m_sized;  // reused when a frame has to be scaled to the writer's size
    std::chrono::steady_clock::time_point m_nextRetry;
    std::chrono::steady_clock::time_point m_nextFlush;
};

// The codes tried by OpenWriter, in order.
extern const char* const kWriterFourccs[9];
