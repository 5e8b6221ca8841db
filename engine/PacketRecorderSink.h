// The recorder of a network camera whose stream is copied as it came (no re-encoding, no time
// label): takes the compressed pictures its reader hands on (CopiedPackets) and puts each into the
// AVI at the moment it came, on a grid of kGridFps slots a second, so the file keeps wall time
// whatever the camera's rate. A file starts at a key picture and is named after the moment of its
// first one; while the camera gives no pictures the file is ended, and a new one starts when it is
// back; a segment boundary or a change of the picture size also starts a new file at the next
// key picture. Recorded around motion only, its packets are kept in memory from a key picture on
// and files take only the time around the camera's motion events (AroundMotion), stating the
// moment of their first picture in their header. Capture worker only.
#pragma once
#include "engine/AroundMotion.h"
#include "engine/FrameStage.h"
#include "media/AviWriter.h"

#include <opencv2/core.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/CopiedPackets.h"

class CameraChannel;
class EngineReports;

class PacketRecorderSink : public FrameStage {
public:
    static constexpr double kGridFps = 50;

    // A new file was started around motion: its full path and the moment of its first picture.
    using FileStarted = std::function<void(const std::string& file, int64_t firstFrameMs)>;

    // With a window, the camera is recorded around its motion events only.
    PacketRecorderSink(CameraChannel& channel, EngineReports& reports, CopiedPackets& packets,
                       std::shared_ptr<MotionWindow> window = nullptr, FileStarted onFile = nullptr);
    ~PacketRecorderSink() override;
    void Pass(FramePass& pass) override;
    void Stop(FramePass& pass) override;

private:
    void Put(const CopiedPackets::Item& item);
    bool StartFile(const CopiedPackets::Item& item);
    void EndFile();
    void PassAroundMotion();
    void WriteKept(int64_t untilMs);

    CameraChannel& m_channel;
    EngineReports& m_reports;
    CopiedPackets& m_packets;
    std::vector<CopiedPackets::Item> m_items;
    AviWriter m_writer;
    int m_connection = -1;      // the camera's opening the file's packets come from
    cv::Size m_size;            // the file's picture size
    bool m_newFileDue = false;  // at the next key picture
    Clock::time_point m_start;  // the moment of the file's first slot
    Clock::time_point m_nextFlush;
    Clock::time_point m_nextTry;  // after a file that could not be made
    // Around motion only.
    std::unique_ptr<AroundMotion> m_motion;
    FileStarted m_onFile;
    KeptPictures<CopiedPackets::Item> m_kept;
    int64_t m_lastWritten = -1;    // kept number of the last packet that went into a file
    int64_t m_writtenUntilMs = 0;  // about where that packet's time ends
    int64_t m_firstMs = 0;         // the moment of the next file's first picture
};
