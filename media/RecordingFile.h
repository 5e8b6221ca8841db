// The file under one recording that FFmpeg's muxer writes into (AVI or Matroska): made new with
// O_EXCL, every write checked, room reserved ahead, failed writes kept for another try. Used by
// one thread at a time, the thread of the writer that owns it.
#pragma once
#include "media/AviWriter.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes of failed writes kept to be tried again at Close.
constexpr size_t kMaxPendingBytes = 4 * 1024 * 1024;

// The fault the test hook asks for at op on path; 0 for none.
int AviWriterHookFault(const std::string& path, AviWriter::FileOp op);

// The system's text for errno err.
std::string ErrnoText(int err);

struct RecordingFile {
    std::string path;
    int fd = -1;
    AVIOContext* pb = nullptr;

    // The file as the muxer sees it (pos, logicalEnd) and as the disk has it.
    int64_t pos = 0;
    int64_t logicalEnd = 0;
    int64_t fileEnd = 0;      // end of what has been written successfully
    int64_t reservedEnd = 0;  // end of the room reserved for the file
    bool canReserve = true;   // false on a file system without fallocate
    int ioErrno = 0;          // first failed write since the last look
    struct Pending {
        int64_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<Pending> pending;  // failed writes, tried again at Close
    size_t pendingBytes = 0;
    bool pendingLost = false;  // more failed than could be kept

    RecordingFile() = default;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    ~RecordingFile() { FreeFile(); }

    // Creates path as a new file: whatever has that name already stays as it is. 0 or errno.
    int Create();
    // Makes sure the room up to end is the file's (fallocate beyond its end, or the free room
    // where the file system cannot reserve); the hook's Reserve is asked first. 0 or errno.
    int Reserve(int64_t end);
    // The I/O context the muxer writes through, with a buffer of bufferSize bytes. False when
    // there is no memory.
    bool AttachIo(int bufferSize);
    // ENOENT when the file has been deleted while open (whatever went in now would be lost), else 0.
    int StillLinked() const;
    // Writes the failed bytes again; true when none is left or lost.
    bool RetryPending();
    // Gives back the unused reserve, closes the file and removes it when remove is set. False
    // when the file could not be cut or closed. Call after FreeIo.
    bool Finish(bool remove);
    void FreeIo();
    void FreeFile();

    void WriteAt(int64_t offset, const uint8_t* buf, size_t size);
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    static int WriteCb(void* opaque, const uint8_t* buf, int size);
#else
    static int WriteCb(void* opaque, uint8_t* buf, int size);
#endif
    static int64_t SeekCb(void* opaque, int64_t offset, int whence);
};
