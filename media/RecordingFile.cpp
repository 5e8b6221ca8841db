#include "media/RecordingFile.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Step by which the reserve grows when there is room for it.
constexpr int64_t kReserveStep = 128 * 1024;

}  // namespace

std::string ErrnoText(int err)
{
    char buf[256];
    return strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
}

int RecordingFile::Create()
{
    int created;
    do {
        // Only a new file: whatever has this name already (another recording, a file some
        // other program holds open) stays as it is.
        created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (created < 0 && errno == EINTR);
    if (created < 0)
        return errno;
    fd = created;
    return 0;
}

int RecordingFile::Reserve(int64_t end)
{
    if (int err = AviWriterHookFault(path, AviWriter::FileOp::Reserve))
        return err;
    if (end <= reservedEnd)
        return 0;
    if (canReserve) {
        // Blocks beyond the end of the file, allocated without changing its size: what the muxer
        // writes later goes into them, and the index always has its place.
        int lastErr = 0;
        for (int64_t want : {end + kReserveStep, end}) {
            int rc;
            do {
                rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, reservedEnd, want - reservedEnd);
            } while (rc != 0 && errno == EINTR);
            if (rc == 0) {
                reservedEnd = want;
                return 0;
            }
            lastErr = errno;
            if (lastErr != ENOSPC && lastErr != EDQUOT)
                break;
        }
        if (lastErr != EOPNOTSUPP && lastErr != ENOSYS)
            return lastErr;
        canReserve = false;
    }
    // A file system that cannot reserve: its free room has to do.
    struct statvfs sv;
    if (::fstatvfs(fd, &sv) == 0 && sv.f_blocks > 0) {
        const uint64_t room = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
        const int64_t more = end - fileEnd;
        if (more > 0 && room < static_cast<uint64_t>(more))
            return ENOSPC;
    }
    reservedEnd = end;
    return 0;
}

bool RecordingFile::AttachIo(int bufferSize)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(bufferSize)));
    if (!buffer)
        return false;
    pb = avio_alloc_context(buffer, bufferSize, 1, this, nullptr, &RecordingFile::WriteCb, &RecordingFile::SeekCb);
    if (!pb) {
        av_free(buffer);
        return false;
    }
    return true;
}

int RecordingFile::StillLinked() const
{
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0)
        return ENOENT;
    return 0;
}

void RecordingFile::FreeIo()
{
    if (pb) {
        av_freep(&pb->buffer);
        avio_context_free(&pb);
    }
}

void RecordingFile::FreeFile()
{
    FreeIo();
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool RecordingFile::Finish(bool remove)
{
    if (fd < 0)
        return true;
    bool whole = true;
    const int64_t size = logicalEnd;
    if (!remove && reservedEnd > size) {
        // Giving the file the reserved length and cutting it back frees the unused reserve on
        // every file system.
        int rc = ::ftruncate(fd, reservedEnd);
        rc = ::ftruncate(fd, size);
        if (rc != 0)
            whole = false;
    }
    if (::close(fd) != 0 && errno != EINTR)
        whole = false;
    fd = -1;
    if (remove)
        ::unlink(path.c_str());
    return whole;
}

void RecordingFile::WriteAt(int64_t offset, const uint8_t* buf, size_t size)
{
    int err = AviWriterHookFault(path, AviWriter::FileOp::Write);
    size_t done = 0;
    while (err == 0 && done < size) {
        ssize_t n = ::pwrite(fd, buf + done, size - done, static_cast<off_t>(offset + done));
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            err = n < 0 ? errno : EIO;
    }
    if (done > 0)
        fileEnd = std::max(fileEnd, offset + static_cast<int64_t>(done));
    if (err == 0)
        return;
    if (ioErrno == 0)
        ioErrno = err;
    // The muxer goes on as if the bytes were there, so its index stays right; they are tried
    // again at Close, when the room may be back.
    if (pendingBytes + (size - done) <= kMaxPendingBytes) {
        pending.push_back({offset + static_cast<int64_t>(done), std::vector<uint8_t>(buf + done, buf + size)});
        pendingBytes += size - done;
    } else {
        pendingLost = true;
    }
}

bool RecordingFile::RetryPending()
{
    std::vector<Pending> again;
    again.swap(pending);
    pendingBytes = 0;
    for (const Pending& p : again)
        WriteAt(p.offset, p.bytes.data(), p.bytes.size());
    return pending.empty() && !pendingLost;
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int RecordingFile::WriteCb(void* opaque, const uint8_t* buf, int size)
#else
int RecordingFile::WriteCb(void* opaque, uint8_t* buf, int size)
#endif
{
    auto* f = static_cast<RecordingFile*>(opaque);
    if (size > 0) {
        f->WriteAt(f->pos, buf, static_cast<size_t>(size));
        f->pos += size;
        f->logicalEnd = std::max(f->logicalEnd, f->pos);
    }
    return size;
}

int64_t RecordingFile::SeekCb(void* opaque, int64_t offset, int whence)
{
    auto* f = static_cast<RecordingFile*>(opaque);
    if (whence & AVSEEK_SIZE)
        return f->logicalEnd;
    int64_t to;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = f->pos + offset; break;
    case SEEK_END: to = f->logicalEnd + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (to < 0)
        return AVERROR(EINVAL);
    f->pos = to;
    return to;
}
