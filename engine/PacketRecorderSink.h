// The recorder of a network camera whose stream is copied as it came (no re-encoding, no time
// label): takes the compressed pictures its reader hands on (CopiedPackets) and puts each into the
// AVI at the moment it came, on a grid of kGridFps slots a second, so the file keeps wall time
// whatever the camera's rate. A file starts at a key picture and is named after the moment of its
// first one; while the camera gives no pictures the file is ended, and a new one starts when it is
// back; a segment boundary or a change of the picture size also starts a new file at the next
// key picture. Capture worker only.
#pragma once
#include "engine/FrameStage.h"
#include "media/AviWriter.h"

#include <opencv2/core.hpp>
#include <vector>

#include "engine/CopiedPackets.h"

class CameraChannel;
class EngineReports;

class PacketRecorderSink : public FrameStage {
public:
    static constexpr double kGridFps = 50;

    PacketRecorderSink(CameraChannel& channel, EngineReports& reports, CopiedPackets& packets);
    ~PacketRecorderSink() override;
    void Pass(FramePass& pass) override;
    void Stop(FramePass& pass) override;

private:
    void Put(const CopiedPackets::Item& item);
    bool StartFile(const CopiedPackets::Item& item);
    void EndFile();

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
};
