// The recorder of a camera that keeps only the time around motion. Every picture is paced and
// encoded as a continuous recording's, but the compressed pictures stay in memory for kKeepMs
// only. When the camera's motion analysis reports an event (MotionWindow) a file starts kBeforeMs
// before the event's start (at the key picture before that), takes the pictures as they come and
// ends kAfterMs after the event's end. An event that begins while a file is open, or early enough
// to join on to it from the pictures kept, goes on in that file; nothing is written outside
// events. A file is named by the moment of its first picture and states that moment in its
// header; a segment boundary starts a new file at the next key picture. When the camera is lost
// the open file takes every picture that came before and ends; nothing is encoded while it is
// away, and its first picture after the return is a key picture, where a new file begins when
// motion is seen again or the time after the last event is not over yet. Capture worker only.
#pragma once
#include "engine/AroundMotion.h"
#include "engine/FramePacer.h"
#include "engine/FrameStage.h"
#include "media/AviWriter.h"
#include "media/FrameEncoder.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class CameraChannel;
class EngineReports;

class MotionRecorderSink : public FrameStage {
public:
    static constexpr int64_t kBeforeMs = AroundMotion::kBeforeMs;
    static constexpr int64_t kAfterMs = AroundMotion::kAfterMs;
    // A new file was started: its full path and the moment of its first picture (ms since 1970).
    using FileStarted = std::function<void(const std::string& file, int64_t firstFrameMs)>;

    MotionRecorderSink(CameraChannel& channel, EngineReports& reports, std::shared_ptr<MotionWindow> window,
                       FileStarted onFile = nullptr);
    ~MotionRecorderSink() override;
    void Pass(FramePass& pass) override;
    void Stop(FramePass& pass) override;
    Clock::time_point NextDue() const override;
    // Compressed pictures kept in memory now, in bytes, and the most kept so far.
    size_t KeptBytes() const { return m_keptBytes; }
    size_t MostKeptBytes() const { return m_mostKeptBytes; }

private:
    // The encoded pictures, each at the moment its slot begins.
    using Kept = KeptPictures<FrameEncoder::Packet>::Entry;
    bool OpenEncoder();
    void Encode(const cv::Mat& picture, bool fresh, bool key);
    void Follow(int64_t nowMs);
    // The camera was lost: the open file ends with what came before, nothing kept is used again.
    void Interrupted();
    // After a loss: the pictures since the return go on in a new file while the window wants them.
    void CarryOn(const AroundMotion::Plan& plan, int64_t nowMs);
    bool JoinsOpenFile(int64_t fromMs) const;
    bool StartFile(const Kept& first);
    void WriteUpTo(int64_t untilMs);
    bool Put(const Kept& k);
    void EndFile();
    int64_t WallOf(Clock::time_point t) const;

    CameraChannel& m_channel;
    EngineReports& m_reports;
    AroundMotion m_motion;
    FileStarted m_onFile;
    FrameEncoder m_encoder;
    bool m_encoderTried = false;
    FramePacer m_pacer;
    int64_t m_wallOffsetMs = 0;        // wall-clock ms minus steady-clock ms, at the pacing's start
    int64_t m_nextPicture = 0;         // the encoder's number for the next picture
    std::map<int64_t, int64_t> m_slotMs;  // pictures in the encoder: number -> start of their slot
    KeptPictures<FrameEncoder::Packet> m_kept;
    size_t m_keptBytes = 0, m_mostKeptBytes = 0;
    AviWriter m_writer;
    int64_t m_fileFirst = -1;    // the encoder's number of the open file's first picture
    int64_t m_lastWritten = -1;  // kept number of the last picture that went into a file
    int64_t m_writtenUntilMs = 0;  // end of that picture's slot
    bool m_splitDue = false;     // a segment boundary: a new file at the next key picture
    bool m_lost = false;         // the camera is away, or back without a picture yet
    bool m_carryOn = false;      // a file ended by a loss: the time it still wanted goes on after the return
    Clock::time_point m_nextFlush, m_nextTry;
};
