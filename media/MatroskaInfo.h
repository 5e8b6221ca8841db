// Facts of a Matroska recording (a camera's stream copied as it came) for the player and its
// listing: the moment of its first picture (global tag WARDEX_FIRST_PICTURE_MS), its picture size,
// whether the writer finished it, and how far its pictures reach, read through libavformat from
// the file's headers and its last few megabytes, so that a long file still being written or left
// by a killed run is measured without reading it through. Any thread; one MatroskaCounter is used
// by one thread at a time.
#pragma once
#include "media/AviScan.h"
#include "media/PlaybackClock.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

// True for a name ending in ".mkv" (any case).
bool IsMatroskaPath(const std::string& path);

// The player's positions in a Matroska file: a fixed grid over the file's time, 50 a second, or
// the file's own picture rate when that is faster (up to 240). Position n stands for n / rate
// seconds after the first picture and shows the newest picture at or before that moment.
FrameRate MatroskaGrid(double picturesPerSecond);
// The first position that shows a picture taken ms after the first picture. Matroska keeps times
// in whole milliseconds, so a picture within half a millisecond of a position counts as at it.
int64_t MatroskaSlot(double ms, FrameRate grid);

// The moment the file's first picture stands for, ms since 1970, from its tag; nothing without it.
std::optional<int64_t> ReadMatroskaFirstPictureMs(const std::string& path);

// Reads the facts of a Matroska file into info: valid, width, height, rate/scale (the grid),
// frames (the grid's positions up to its last whole picture), closed (it has its duration and
// index), fileSize, firstPictureMs. False when it is no Matroska file with a video stream (yet), or
// cancel was set.
bool ReadMatroskaInfo(const std::string& path, AviInfo& info, const std::atomic<bool>* cancel = nullptr);

// ReadAviInfo or ReadMatroskaInfo, by the name.
bool ReadRecordingInfo(const std::string& path, AviInfo& info, const std::atomic<bool>* cancel = nullptr);

// Measures one Matroska file again and again, as AviFrameCounter does for AVI files: a file being
// written grows between calls.
class MatroskaCounter {
public:
    explicit MatroskaCounter(std::string path) : m_path(std::move(path)) {}
    // False when the file cannot be read as a Matroska file with a video stream (yet); the facts
    // of the last good call stay.
    bool Update(const std::atomic<bool>* cancel = nullptr);
    const AviInfo& Info() const { return m_info; }

private:
    std::string m_path;
    AviInfo m_info;
};
