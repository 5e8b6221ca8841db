// A network camera's stream copied into a Matroska file as it came: its compressed pictures and
// sound unchanged, with the camera's own times, through our own checked file access (as
// AviWriter's). Used by one thread at a time.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/rational.h>
}

class MkvWriter {
public:
    struct Track {
        const AVCodecParameters* par = nullptr;  // null: no such track
        AVRational timeBase{0, 1};               // the time base of the packets' pts/dts
    };
    enum class Fault {
        None,
        Codec,  // the muxer refuses the video (or its first packet): retrying is useless
        File,   // the file system refused (no room, an I/O error, the folder or the file gone)
    };

    MkvWriter();
    ~MkvWriter();  // Close()
    MkvWriter(const MkvWriter&) = delete;
    MkvWriter& operator=(const MkvWriter&) = delete;

    // Creates path as a NEW file (O_CREAT|O_EXCL: an existing file is never touched; fault File
    // with EEXIST) with a video track (H.264, H.265, MJPEG; anything libavformat's matroska muxer
    // takes) and, when audio.par is set, the camera's audio track (AAC, G.711 mu/A-law, ...; a
    // codec the muxer refuses is left out, the video still records). firstPictureMs: the moment
    // of the first picture in ms since 1970: written as the file's date (Matroska DateUTC) and as
    // the global tag WARDEX_FIRST_PICTURE_MS (decimal ms); camera: the camera's number, written as
    // the global tag WARDEX_CAMERA (decimal). False, with nothing left on disk, when the file
    // cannot be made. H.264 and H.265 without parameter sets in par take them from the first key
    // picture; the file's header is then written with it.
    bool Open(const std::string& path, const Track& video, const Track& audio, int64_t firstPictureMs, int camera);
    bool IsOpen() const;
    // One packet of the video (audio=false) or audio track, pts/dts in that track's time base as
    // the camera gave them (dts may be AV_NOPTS_VALUE; B-frames possible). arrival: when it came
    // (steady clock). The first video packet written must be a key picture (else false, nothing
    // written). Audio packets before the first video packet's time are dropped (true), as are
    // those of a track the muxer refused. Times are rebased so the file starts at 0; each
    // track's dts is kept strictly increasing; a jump of the camera's clock (backwards, or
    // forward by more than the arrival times say plus 5 s) is absorbed by shifting the offset so
    // the file stays continuous, while a real gap (the arrival times say the same) is kept as a
    // gap in the file. Each video key picture starts a new cluster, and the cluster before it is
    // pushed to the file, so a file killed at any moment plays up to its last key picture.
    // A first key picture without any time (libavformat hands out the first packet of an RTSP
    // stream so) waits, with the packets after it, until 4 pictures with a time have come (or 8
    // in all): it goes one picture before the earliest of them.
    // False on a file fault (then every further Write is refused and Close keeps the file whole
    // up to the fault).
    bool Write(const AVPacket& packet, bool audio, std::chrono::steady_clock::time_point arrival);
    // Pushes what is buffered so far into the file. False after a file fault.
    bool Flush();
    // Writes the cues and the sizes and closes; a file that got no video picture is removed.
    // True when complete on disk. Nothing without a file.
    bool Close();

    Fault LastFault() const { return m_fault; }
    bool FileFailed() const { return m_fault == Fault::File; }
    // errno of a file fault (ENOSPC, EIO, ENOENT ...), else 0.
    int ErrorNumber() const { return m_errno; }
    // The system's text for the fault, or what else went wrong; empty without a fault.
    const std::string& ErrorText() const { return m_errorText; }
    const std::string& Path() const { return m_path; }
    int64_t Pictures() const { return m_pictures; }  // video packets written
    int64_t AudioPackets() const { return m_audioPackets; }  // audio packets written
    bool HasAudio() const;  // the file has an audio track
    int64_t DurationMs() const;  // time the file covers so far (last video time - first)

private:
    struct State;
    void SetFault(Fault fault, int err, const std::string& text);
    bool Fail(Fault fault, int err, const std::string& text);
    bool StartFile(std::unique_ptr<State> st);
    bool WriteHeader(const AVPacket* firstKey);
    bool EndCluster();
    bool Hold(const AVPacket& packet, bool audio, std::chrono::steady_clock::time_point arrival);
    bool Release();
    bool Place(const AVPacket& packet, bool audio, std::chrono::steady_clock::time_point arrival, int64_t pts,
               int64_t dts);
    bool Commit(const AVPacket& packet, bool audio, int64_t pts, int64_t dts);
    bool CheckIo();

    std::unique_ptr<State> m;
    std::string m_path;
    Fault m_fault = Fault::None;
    int m_errno = 0;
    std::string m_errorText;
    int64_t m_pictures = 0;
    int64_t m_audioPackets = 0;
};
