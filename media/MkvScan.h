// What the program needs to know of a Matroska recording (a network camera's stream copied as it
// came): its tags, whether its writer closed it, whether it holds a picture, and the time its
// pictures cover, read with libavformat. Works on files still being written and on files a killed
// run left without Cues and Duration. Any thread.
#pragma once
#include <cstdint>
#include <string>

struct MkvInfo {
    bool valid = false;          // a Matroska file whose headers could be read
    bool hasVideo = false;       // it has a video track
    bool finished = false;       // its writer closed it: the segment states its duration
    bool hasPicture = false;     // at least one whole video picture is in it (measured only)
    int64_t firstPictureMs = 0;  // WARDEX_FIRST_PICTURE_MS, ms since 1970; 0 without
    int64_t dateUtcMs = 0;       // the segment's DateUTC, ms since 1970; 0 without
    int camera = 0;              // WARDEX_CAMERA; 0 without
    int64_t coveredMs = 0;       // from the first picture to the end of the last (measured only)
};

// True when the file starts as every Matroska (EBML) file does. Reads four bytes.
bool LooksLikeMatroska(const std::string& path);

// Reads the headers and tags of path; with measure also the pictures: the first ones from the
// start, the last ones from the file's last few MiB when the file states no duration (a file
// that is cut off or still being written), so a large file is never read whole. False when the
// file cannot be read or is no Matroska file.
bool ReadMkvInfo(const std::string& path, MkvInfo& info, bool measure = true);

// How the moment of the first picture of a Matroska recording is known: its own tag, else its
// DateUTC; 0 when it has neither.
int64_t MkvStartMs(const MkvInfo& info);
