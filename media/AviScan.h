// The structure of the AVI files the program records, read straight from the file: frame rate,
// frame size, whether the writer closed the file, and how many whole video frames it holds. Works
// on files still being written and on files that a crashed run left without sizes and index. Any
// thread; one AviFrameCounter is used by one thread at a time.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

struct AviInfo {
    bool valid = false;        // a RIFF AVI file whose headers name a video stream
    int videoStream = 0;       // number of that stream, as in its chunk ids ("00dc")
    int width = 0;
    int height = 0;
    uint32_t rate = 0;         // frame rate = rate / scale frames a second
    uint32_t scale = 0;
    bool closed = false;       // the writer finished the file: sizes, counts and index are in place
    int64_t frames = 0;        // whole video frames in the file, as far as it is written
    uint64_t fileSize = 0;     // size when the frames were counted
    int64_t firstPictureMs = 0;  // Matroska: the moment of its first picture (its tag), 0 unknown

    double Fps() const { return rate && scale ? static_cast<double>(rate) / scale : 0.0; }
    double Seconds() const { return rate && scale ? static_cast<double>(frames) * scale / rate : 0.0; }
};

// Counts the whole video frames of one AVI file and goes on from where it stopped when the file
// has grown since. A closed file is counted from its header; any other file chunk by chunk (an
// 8-byte read per chunk), stopping at the first chunk that is not completely written yet.
class AviFrameCounter {
public:
    explicit AviFrameCounter(std::string path);
    ~AviFrameCounter();
    AviFrameCounter(const AviFrameCounter&) = delete;
    AviFrameCounter& operator=(const AviFrameCounter&) = delete;

    // Reads the headers (until they could be read once), then counts what was written since the
    // last call. False when the file cannot be opened, is not (yet) an AVI file with a video
    // stream, or cancel was set during the count (the next call goes on from where it stopped).
    bool Update(const std::atomic<bool>* cancel = nullptr);
    const AviInfo& Info() const { return m_info; }
    const std::string& Path() const { return m_path; }

private:
    bool ReadAt(uint64_t pos, void* buf, size_t len) const;
    bool ReadHeaders(uint64_t fileSize);
    bool ParseHeaderList(uint64_t begin, uint64_t end);
    bool CoversWholeFile(uint64_t fileSize) const;
    bool Walk(uint64_t fileSize, const std::atomic<bool>* cancel);

    std::string m_path;
    int m_fd = -1;
    AviInfo m_info;
    bool m_headersRead = false;
    uint32_t m_headerLength = 0;  // frame count the stream header states (written when the file is closed)
    uint64_t m_moviBegin = 0;     // first chunk inside the first "movi" list
    uint64_t m_walkPos = 0;       // next chunk to look at
    int64_t m_walkFrames = 0;     // frames counted by the walk so far
};

// Reads the headers and counts the frames of one file; false as AviFrameCounter::Update.
bool ReadAviInfo(const std::string& path, AviInfo& info, const std::atomic<bool>* cancel = nullptr);

// True when an AVI file lacks what a closed recording has: a RIFF part whose size was never
// filled in or that the file cuts short, a "movi" list running past its part, or a one-part file
// without its "idx1" index. False for whole files and for what is no AVI file at all.
bool AviNeedsRepair(const std::string& path);

// True for an unfinished recording whose writer never got a whole frame into it: the file ends
// within its 'movi' list before the first chunk (or only zeros of reserved room follow), or holds
// no more than part of its first frame.
bool AviHoldsNoFrame(const std::string& path);

// The moment a recording's first picture stands for, as the file's "date" tag (RIFF "ICRD") holds
// it: "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC, ms). Files recorded only around events carry it; nothing
// for files without it.
std::string FirstFrameTag(int64_t firstFrameMs);
std::optional<int64_t> ParseFirstFrameTag(const std::string& tag);
std::optional<int64_t> ReadAviFirstFrameMs(const std::string& path);
