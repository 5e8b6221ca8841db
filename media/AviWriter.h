// The AVI file of one channel: BGR frames encoded with FFmpeg (libavcodec, libswscale) and muxed
// into AVI (libavformat) through our own file access, so that every write is checked. Used by one
// thread at a time (the launcher opens it, the capture worker writes to it, the UI thread closes it).
#pragma once
#include <opencv2/core.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct AVCodecParameters;

class AviWriter {
public:
    // Why the last operation failed.
    enum class Fault {
        None,
        Codec,  // no encoder for the FourCC at this size and rate, or bad values: retrying is useless
        File,   // the file system refused (no room, an I/O error, the folder or the file gone)
    };
    // What a file-system fault can meet; see SetFileFaultHook.
    enum class FileOp {
        Reserve,  // the room for the header, and for every packet before it goes into the file
        Write,    // every write of buffered bytes to the file
    };

    AviWriter();
    ~AviWriter();  // closes (finalises) an open file
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // "XVID" -> the FourCC number, first letter in the lowest byte.
    static uint32_t FourccOf(const char* code);

    // Creates path as a new file (an existing file of that name is left alone: Fault::File with
    // EEXIST) for width x height frames at fps,
    // encoded with the codec the FourCC names in the AVI codec tags, with the settings of OpenCV's
    // FFmpeg writer: 2*fps*w*h bit/s (6* for MJPEG), a key frame every 12 frames, 4:2:0 colour,
    // odd sizes cut to even. Room is reserved ahead as the file grows (about 1 MiB to start
    // with), so the index can still be written when the disk is full. False, with nothing left
    // on disk, when the codec cannot be had (Fault::Codec) or the file cannot be made or has no
    // room (Fault::File).
    bool Open(const std::string& path, uint32_t fourcc, double fps, int width, int height);
    bool IsOpen() const { return m != nullptr; }
    // Creates path for a stream that is copied as the camera sent it (H.264, H.265 or MJPEG,
    // described by par; width x height its pictures), with no encoder: each packet goes into one
    // slot of a grid of fps slots a second, and slots without a packet are left empty (a player
    // shows the picture before on), so the file keeps the pictures' own times. Faults as Open.
    // A firstFrameMs other than 0 goes into the file's "date" tag as OpenEncoded writes it.
    bool OpenCopy(const std::string& path, const AVCodecParameters* par, double fps, int width, int height,
                  int64_t firstFrameMs = 0);
    // Creates path for pictures a FrameEncoder made (its codec described by par), written with
    // WritePacket at the slots of their numbers counted from the file's first picture, fps slots a
    // second. The file carries firstFrameMs (ms since 1970), the moment its first picture stands
    // for, in its "date" tag (ReadAviFirstFrameMs). Faults as Open.
    bool OpenEncoded(const std::string& path, const AVCodecParameters* par, double fps, int width, int height,
                     int64_t firstFrameMs);
    // Copy and encoded-packet files only: one compressed picture into slot `slot` (0-based; later than the slot before,
    // else the next free one). False as Write.
    bool WritePacket(const uint8_t* data, int size, bool key, int64_t slot);
    // The slot the last packet went into (-1 before the first).
    int64_t LastSlot() const;
    // Encodes one BGR frame (CV_8UC3 of the opened size; an odd last row or column is ignored)
    // and hands it to the file. False when it did not go in: a frame of another kind, or a file
    // fault (no room, a failed write, the file deleted). After a file fault every further frame
    // is refused; the file up to the fault stays whole and Close finalises it.
    bool Write(const cv::Mat& bgr);
    // Pushes everything buffered so far into the file. False after a file fault.
    bool Flush();
    // Drains the encoder, writes the index and the header's counts, gives back the unused reserve
    // and closes the file, also after a file fault. A file that got no frame is removed. True when
    // the file is complete on disk (or was removed because it was empty). Nothing without a file.
    bool Close();
    // Hands the open file, with its fault state, over to a new writer (which another thread may
    // then Close) and leaves this one without a file, ready for the next Open.
    std::unique_ptr<AviWriter> Detach();

    Fault LastFault() const { return m_fault; }
    bool FileFailed() const { return m_fault == Fault::File; }
    // errno of the file fault (ENOSPC, EDQUOT, EIO, ENOENT when the file was deleted, ...), else 0.
    int ErrorNumber() const { return m_errno; }
    // The system's text for the fault, or what else went wrong; empty without a fault.
    const std::string& ErrorText() const { return m_errorText; }
    // Frames that went into the file since Open.
    int64_t Frames() const { return m_frames; }
    const std::string& Path() const { return m_path; }

    // Test seam: asked before each of the operations of FileOp on a recording; a non-zero answer
    // makes that operation fail with that errno, as the file system would (ENOSPC for Reserve is
    // a full disk: the packet stays out and the file ends whole before it). An empty function
    // (the default) leaves the file system alone. Any thread.
    using FileFaultHook = std::function<int(const std::string& path, FileOp op)>;
    static void SetFileFaultHook(FileFaultHook hook);

private:
    struct Muxer;
    void SetFault(Fault fault, int err, const std::string& text);
    bool Encode(bool drain);
    bool Commit();
    bool Reserve(int64_t end);
    bool OpenFile(std::unique_ptr<Muxer> mx);
    bool OpenPackets(const AVCodecParameters* par, double fps, int width, int height, bool keepTag,
                     int64_t firstFrameMs);
    void Restart(const std::string& path);  // closes, and starts over without a fault for path
    bool CheckStillLinked();

    std::unique_ptr<Muxer> m;
    std::string m_path;
    Fault m_fault = Fault::None;
    int m_errno = 0;
    std::string m_errorText;
    int64_t m_frames = 0;
};
