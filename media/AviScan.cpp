#include "media/AviScan.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The headers of the files we write are a few KiB; anything far larger is not one of ours.
constexpr uint32_t kMaxHeaderListSize = 1u << 20;
// RIFF and LIST sizes that the writer puts in place first and fills in when it closes the file.
constexpr uint32_t kUnsetSize = 0xFFFFFFFFu;

uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool Is(const unsigned char* p, const char (&id)[5]) { return std::memcmp(p, id, 4) == 0; }

// Chunk ids are four printable characters.
bool IsFourCc(const unsigned char* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E)
            return false;
    return true;
}

uint64_t Padded(uint32_t size) { return static_cast<uint64_t>(size) + (size & 1u); }

// Reads len bytes at pos; false when the file ends before or the read fails.
bool ReadFileAt(int fd, uint64_t pos, void* buf, size_t len)
{
    auto* out = static_cast<unsigned char*>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd, out + done, len - done, static_cast<off_t>(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The chunks of one RIFF part: true when the part is whole, its "movi" list inside it, and no
// size is left unset. sawIdx1 is set when the part has an "idx1" chunk.
bool RiffPartWhole(int fd, uint64_t begin, uint64_t end, bool& sawIdx1)
{
    uint64_t pos = begin;
    while (pos + 8 <= end) {
        unsigned char c[12];
        if (!ReadFileAt(fd, pos, c, 8))
            return false;
        const uint32_t size = Le32(c + 4);
        if (size == kUnsetSize)
            return false;
        if (Is(c, "LIST") && ReadFileAt(fd, pos + 8, c + 8, 4) && Is(c + 8, "movi") && pos + 8 + size > end)
            return false;
        if (Is(c, "idx1"))
            sawIdx1 = true;
        pos += 8 + Padded(size);
    }
    return true;
}

bool NeedsRepairFd(int fd)
{
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 12)
        return false;
    const auto fileSize = static_cast<uint64_t>(end);
    unsigned char h[12];
    if (!ReadFileAt(fd, 0, h, 12) || !Is(h, "RIFF") || !Is(h + 8, "AVI "))
        return false;
    // Top level: RIFF 'AVI ' (header, 'movi', 'idx1'), then RIFF 'AVIX' parts for files past 1 GiB.
    bool sawIdx1 = false, sawExtension = false;
    uint64_t riffPos = 0;
    bool first = true;
    while (riffPos + 12 <= fileSize) {
        unsigned char r[12];
        if (!ReadFileAt(fd, riffPos, r, 12) || !Is(r, "RIFF"))
            break;  // whatever follows the last part is not ours to judge
        const uint32_t riffSize = Le32(r + 4);
        if (riffSize == kUnsetSize || riffSize < 4 || riffPos + 8 + riffSize > fileSize)
            return true;  // a part the writer never closed, or cut short
        if (!first)
            sawExtension = true;
        const uint64_t riffEnd = riffPos + 8 + riffSize;
        bool idx1 = false;
        if (!RiffPartWhole(fd, riffPos + 12, riffEnd, idx1))
            return true;
        if (first)
            sawIdx1 = idx1;
        first = false;
        riffPos = riffEnd + (riffSize & 1);
    }
    // A one-part file is complete with its index; a file in several parts has its index inside each.
    return !sawIdx1 && !sawExtension;
}

bool HoldsNoFrameFd(int fd)
{
    const off_t end = lseek(fd, 0, SEEK_END);
    unsigned char h[12];
    if (end < 12 || !ReadFileAt(fd, 0, h, 12) || !Is(h, "RIFF") || !Is(h + 8, "AVI "))
        return false;
    const uint64_t fileSize = static_cast<uint64_t>(end);
    // The chunks of the first part, up to the 'movi' list.
    uint64_t pos = 12;
    while (pos + 12 <= fileSize) {
        unsigned char c[12];
        if (!ReadFileAt(fd, pos, c, 12))
            return false;
        if (Is(c, "LIST") && Is(c + 8, "movi")) {
            // Whatever follows the list's name: nothing, or only the zeros of reserved room.
            unsigned char rest[4096];
            for (uint64_t at = pos + 12; at < fileSize;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof rest, fileSize - at));
                if (!ReadFileAt(fd, at, rest, n))
                    return false;
                for (size_t i = 0; i < n; ++i)
                    if (rest[i] != 0)
                        return false;
                at += n;
            }
            return true;
        }
        const uint32_t size = Le32(c + 4);
        if (size == kUnsetSize)
            return false;
        pos += 8 + uint64_t(size) + (size & 1);
    }
    return false;
}

// Opens path for reading and runs check on it; false when it cannot be opened.
bool ReadFileWith(const std::string& path, bool (*check)(int fd))
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const bool result = check(fd);
    ::close(fd);
    return result;
}

}  // namespace

AviFrameCounter::AviFrameCounter(std::string path) : m_path(std::move(path)) {}

AviFrameCounter::~AviFrameCounter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool AviFrameCounter::ReadAt(uint64_t pos, void* buf, size_t len) const { return ReadFileAt(m_fd, pos, buf, len); }

bool AviFrameCounter::ParseHeaderList(uint64_t begin, uint64_t end)
{
    // The header list holds "avih", then one "LIST strl" per stream ("strh", "strf", ...), and
    // sometimes "LIST odml" and "JUNK".
    int streamNo = 0;
    bool haveVideo = false;
    uint64_t pos = begin;
    while (pos + 8 <= end) {
        unsigned char h[12];
        if (!ReadAt(pos, h, 8))
            return false;
        const uint32_t size = Le32(h + 4);
        const uint64_t next = pos + 8 + Padded(size);
        if (pos + 8 + size > end)
            return false;
        if (Is(h, "LIST") && size >= 4) {
            if (!ReadAt(pos + 8, h + 8, 4))
                return false;
            if (Is(h + 8, "strl")) {
                bool isVideo = false;
                uint64_t p = pos + 12;
                const uint64_t listEnd = pos + 8 + size;
                while (p + 8 <= listEnd) {
                    unsigned char c[8];
                    if (!ReadAt(p, c, 8))
                        return false;
                    const uint32_t csize = Le32(c + 4);
                    if (p + 8 + csize > listEnd)
                        return false;
                    if (Is(c, "strh") && csize >= 36) {
                        unsigned char s[36];
                        if (!ReadAt(p + 8, s, sizeof s))
                            return false;
                        if (Is(s, "vids") && !haveVideo) {
                            isVideo = true;
                            haveVideo = true;
                            m_info.videoStream = streamNo;
                            m_info.scale = Le32(s + 20);
                            m_info.rate = Le32(s + 24);
                            m_headerLength = Le32(s + 32);
                        }
                    } else if (Is(c, "strf") && isVideo && csize >= 12) {
                        unsigned char f[12];
                        if (!ReadAt(p + 8, f, sizeof f))
                            return false;
                        m_info.width = static_cast<int>(Le32(f + 4));
                        const auto hgt = static_cast<int32_t>(Le32(f + 8));
                        m_info.height = hgt < 0 ? -hgt : hgt;
                    }
                    p += 8 + Padded(csize);
                }
                ++streamNo;
            }
        }
        pos = next;
    }
    return haveVideo && m_info.rate > 0 && m_info.scale > 0 && m_info.videoStream < 100;
}

bool AviFrameCounter::ReadHeaders(uint64_t fileSize)
{
    unsigned char h[12];
    if (fileSize < 12 || !ReadAt(0, h, 12) || !Is(h, "RIFF") || !Is(h + 8, "AVI "))
        return false;
    // The header list comes first; the "movi" list follows it, possibly after "JUNK" or "LIST INFO".
    uint64_t pos = 12;
    bool headers = false;
    while (pos + 12 <= fileSize) {
        if (!ReadAt(pos, h, 12) || !IsFourCc(h))
            return false;
        const uint32_t size = Le32(h + 4);
        if (Is(h, "LIST") && Is(h + 8, "movi")) {
            if (!headers)
                return false;
            m_moviBegin = pos + 12;
            return true;
        }
        if (Is(h, "LIST") && Is(h + 8, "hdrl")) {
            if (size > kMaxHeaderListSize || pos + 8 + size > fileSize || !ParseHeaderList(pos + 12, pos + 8 + size))
                return false;
            headers = true;
        }
        if (size == kUnsetSize)
            return false;
        pos += 8 + Padded(size);
    }
    return false;
}

bool AviFrameCounter::CoversWholeFile(uint64_t fileSize) const
{
    // A closed file is a chain of RIFF chunks ("AVI ", then "AVIX" for every further GiB) whose
    // sizes are filled in and end exactly at the end of the file. While it is written the last
    // RIFF's size is still unset.
    uint64_t pos = 0;
    while (pos + 12 <= fileSize) {
        unsigned char h[12];
        if (!ReadAt(pos, h, 12) || !Is(h, "RIFF"))
            return false;
        const uint32_t size = Le32(h + 4);
        if (size == kUnsetSize || size < 4)
            return false;
        pos += 8 + Padded(size);
    }
    return pos == fileSize || pos == fileSize + 1;
}

bool AviFrameCounter::Walk(uint64_t fileSize, const std::atomic<bool>* cancel)
{
    const unsigned char want[2] = {static_cast<unsigned char>('0' + m_info.videoStream / 10),
                                   static_cast<unsigned char>('0' + m_info.videoStream % 10)};
    uint64_t pos = m_walkPos;
    unsigned count = 0;
    while (pos + 8 <= fileSize) {
        if (cancel && (++count & 1023) == 0 && cancel->load()) {
            m_walkPos = pos;
            return false;
        }
        unsigned char h[12];
        if (!ReadAt(pos, h, 8) || !IsFourCc(h))
            break;  // not written yet (or damaged): stop here and look again next time
        const uint32_t size = Le32(h + 4);
        if (Is(h, "RIFF") || Is(h, "LIST")) {
            if (pos + 12 > fileSize || !ReadAt(pos + 8, h + 8, 4))
                break;
            // Lists that hold frames are entered; their sizes are unset while the file is written.
            if (Is(h + 8, "AVI ") || Is(h + 8, "AVIX") || Is(h + 8, "movi") || Is(h + 8, "rec ")) {
                pos += 12;
                continue;
            }
            if (size == kUnsetSize || pos + 8 + size > fileSize)
                break;
            pos += 8 + Padded(size);
            continue;
        }
        if (pos + 8 + size > fileSize)
            break;  // the chunk's data is not all there yet
        if (h[0] == want[0] && h[1] == want[1] && h[2] == 'd' && (h[3] == 'c' || h[3] == 'b'))
            ++m_walkFrames;
        pos += 8 + Padded(size);
    }
    m_walkPos = pos;
    return true;
}

bool AviFrameCounter::Update(const std::atomic<bool>* cancel)
{
    if (m_fd < 0) {
        do {
            m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0)
            return false;
    }
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    if (!m_headersRead) {
        if (!ReadHeaders(fileSize))
            return false;
        m_headersRead = true;
        m_info.valid = true;
        m_walkPos = m_moviBegin;
    }
    m_info.fileSize = fileSize;
    if (m_info.closed)
        return true;
    // The writer has closed the file (perhaps since the last call): its header states the count,
    // unless the count is missing, when the chunks are counted after all.
    const bool closed = CoversWholeFile(fileSize) && ReadHeaders(fileSize);
    if (closed && m_headerLength > 0) {
        m_info.closed = true;
        m_info.frames = m_headerLength;
        return true;
    }
    if (!Walk(fileSize, cancel))
        return false;
    m_info.frames = m_walkFrames;
    m_info.closed = closed;
    return true;
}

bool ReadAviInfo(const std::string& path, AviInfo& info, const std::atomic<bool>* cancel)
{
    AviFrameCounter counter(path);
    if (!counter.Update(cancel))
        return false;
    info = counter.Info();
    return true;
}

bool AviNeedsRepair(const std::string& path) { return ReadFileWith(path, NeedsRepairFd); }

bool AviHoldsNoFrame(const std::string& path)
{
    if (ReadFileWith(path, HoldsNoFrameFd))
        return true;
    // A kill in the middle of the first frame leaves part of it: still not one whole frame.
    AviInfo info;
    return ReadAviInfo(path, info) && !info.closed && info.frames == 0;
}

std::string FirstFrameTag(int64_t firstFrameMs)
{
    const time_t seconds = static_cast<time_t>(firstFrameMs / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(firstFrameMs % 1000));
    return text;
}

std::optional<int64_t> ParseFirstFrameTag(const std::string& tag)
{
    tm utc{};
    int ms = 0;
    char z = 0;
    if (tag.size() != 24 || sscanf(tag.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &utc.tm_year, &utc.tm_mon,
                                   &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &ms, &z) != 8 ||
        z != 'Z' || utc.tm_year < 1970 || utc.tm_mon < 1 || utc.tm_mon > 12)
        return std::nullopt;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&utc)) * 1000 + ms;
}

std::optional<int64_t> ReadAviFirstFrameMs(const std::string& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    std::optional<int64_t> found;
    unsigned char c[12];
    // The top level of the first RIFF part, up to the pictures: the "INFO" list lies before them.
    if (ReadFileAt(fd, 0, c, 12) && Is(c, "RIFF") && Is(c + 8, "AVI ")) {
        uint64_t pos = 12;
        while (!found && pos < kMaxHeaderListSize && ReadFileAt(fd, pos, c, 12) && IsFourCc(c)) {
            const uint32_t size = Le32(c + 4);
            if (Is(c, "LIST") && Is(c + 8, "movi"))
                break;
            if (Is(c, "LIST") && Is(c + 8, "INFO") && size <= kMaxHeaderListSize) {
                for (uint64_t at = pos + 12; at + 8 <= pos + 8 + size;) {
                    unsigned char h[8];
                    if (!ReadFileAt(fd, at, h, 8))
                        break;
                    const uint32_t len = Le32(h + 4);
                    if (Is(h, "ICRD") && len < 64) {
                        std::string text(len, '\0');
                        if (ReadFileAt(fd, at + 8, text.data(), len))
                            found = ParseFirstFrameTag(text.c_str());
                        break;
                    }
                    at += 8 + Padded(len);
                }
            }
            pos += 8 + Padded(size);
        }
    }
    ::close(fd);
    return found;
}
