// The recorder of a network camera whose stream is copied as it came (no re-encoding, no time
// label): takes the compressed pictures and the sound its reader hands on (CopiedPackets) and
// puts them into a Matroska file with the camera's own time stamps, so the file plays at true
// speed at any frame rate. The newest pictures from the last key picture on are kept, so every new
// file (a segment boundary, a change of the picture size, a new connection, a file that could not
// be made at first) begins at a key picture and loses nothing; a parameter-set packet of its own
// goes with the picture after it. A stall of the camera does not end the file, the end of its
// connection does; the next file is named after the moment of its first picture. Recorded around
// motion only, its packets are kept in memory from a key picture on and files take only the time
// around the camera's motion events (AroundMotion); a file that a new connection, lost packets or
// the camera's loss ended goes on in a new file from the next key picture while the time around
// the event is not over. Capture worker only.
#pragma once
#include "engine/AroundMotion.h"
#include "engine/CopiedPackets.h"
#include "engine/FrameStage.h"
#include "media/MkvWriter.h"
#include "media/RecordingNames.h"

#include <opencv2/core.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CameraChannel;
class EngineReports;

class PacketRecorderSink : public FrameStage {
public:
    // A new file was started around motion: its full path and the moment of its first picture.
    using FileStarted = std::function<void(const std::string& file, int64_t firstFrameMs)>;

    // With a window, the camera is recorded around its motion events only.
    PacketRecorderSink(CameraChannel& channel, EngineReports& reports, CopiedPackets& packets,
                       std::shared_ptr<MotionWindow> window = nullptr, FileStarted onFile = nullptr);
    ~PacketRecorderSink() override;
    void Pass(FramePass& pass) override;
    void Stop(FramePass& pass) override;

    // The moment (ms since 1970) of a picture taken at `taken` on the steady clock.
    static int64_t WallMs(Clock::time_point taken);

private:
    using Item = CopiedPackets::Item;
    // Takes the waiting packets, a parameter-set packet joined to the picture after it.
    void Collect();
    // Continuous recording: keeps the packet from the last key picture on (taking it over), and
    // records it.
    void Put(Item& item);
    // One packet into the file, ending the file and starting the next as needed; false when it
    // did not go in.
    bool Record(const Item& item);
    // Writes what is kept since the last key picture into a new file; false when none was made.
    bool StartFromKept();
    bool StartFile(const Item& first);
    bool Write(const Item& item);
    void EndFile();
    void FlushNow();
    int CodecOf(int connection);
    static constexpr size_t kMostKeptBytes = 32u * 1024 * 1024;
    void PassAroundMotion(bool lost);
    void WriteKept(int64_t untilMs);

    CameraChannel& m_channel;
    EngineReports& m_reports;
    CopiedPackets& m_packets;
    std::vector<Item> m_items;
    Item m_params;                 // a parameter-set packet waiting for its picture
    std::vector<Item> m_sinceKey;  // the packets from the last key picture on (continuous recording)
    size_t m_sinceKeyBytes = 0;
    int m_codecConnection = -1;
    int m_codecId = -1;
    MkvWriter m_writer;
    CopiedPackets::Streams m_streams;  // of m_connection
    int m_connection = -1;         // the camera's opening the file's packets come from
    cv::Size m_size;               // the file's picture size
    bool m_newFileDue = false;     // at the next key picture
    Clock::time_point m_nextFlush;
    Clock::time_point m_nextTry;   // after a file that could not be made
    // Around motion only.
    std::unique_ptr<AroundMotion> m_motion;
    FileStarted m_onFile;
    KeptPictures<Item> m_kept;
    int64_t m_lastWritten = -1;    // kept number of the last packet that went into a file
    int64_t m_writtenUntilMs = 0;  // about where that packet's time ends
    bool m_following = false;      // files take the packets of the time around an event
    bool m_lost = false;           // the camera gives no pictures
};

// The name of a new recording in folder for the second `first` and camera `number`: the plain
// name, or when that is taken the next free copy number in the same second; empty when all are.
std::string FreeRecordingName(const std::string& folder, time_t first, int number, RecordingContainer container);
