// What the record folder holds, as the recording player lists it: the days, the recordings of a
// day in the order they began, and the photos taken that day. Only the names the program itself
// writes count ("YYYY-MM-DD/HH：MM：SS #N.avi" or ".mkv", "[YYYYMMDDHHMMSS]#N.jpg"); everything else is left
// out. Reads the folder and changes nothing; any thread.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

struct RecordingDay {
    std::string name;        // "YYYY-MM-DD"
    std::string path;        // the day folder, with a trailing '/'; empty when the day has only photos
    int year = 0, month = 0, day = 0;
};

struct RecordingFile {
    std::string name;        // "HH：MM：SS #N.avi", "HH：MM：SS #N.mkv"
    std::string path;
    int hour = 0, minute = 0, second = 0;
    uint64_t camera = 0;     // N: the camera's number
    int copy = 1;            // K of a name taken twice in one second ("HH：MM：SS #N (K).avi"), else 1
    time_t start = 0;        // the time in its name: when the run began (day folder and name)
    int64_t firstFrameMs = 0;  // when its first frame was taken, ms since 1970 (RecordingStartMs)
    uint64_t sizeBytes = 0;
};

struct PhotoFile {
    std::string name;        // "[YYYYMMDDHHMMSS]#N.jpg"
    std::string path;
    int hour = 0, minute = 0, second = 0;
    uint64_t camera = 0;
    time_t taken = 0;
};

struct DayListing {
    std::vector<RecordingFile> recordings;  // by start time, then camera number, then copy number
    std::vector<PhotoFile> photos;          // by the time taken, then camera number
};

// "[YYYYMMDDHHMMSS]#N.jpg" with a real date and time and N a positive number without leading zeros.
bool ParsePhotoFileName(const std::string& name, int& year, int& month, int& day, int& hour, int& minute,
                        int& second, uint64_t& camera);

// The days of the record folder, newest first: every day folder, and every day with photos.
std::vector<RecordingDay> ListRecordingDays(const std::string& recordFolder);
// The recordings of one day (regular files in its folder) and the photos taken that day.
DayListing ListRecordingDay(const std::string& recordFolder, const RecordingDay& day);

// When the first frame of a recording was taken, in ms since 1970. Its name holds the time the run
// began (or, for a file begun later, the second of its first picture), but the cameras are opened
// after that, one after the other, so the first frame comes some seconds later. A recording that
// states the moment of its first picture itself is taken at its word when that moment is
// plausible: within kCreationWindowSeconds before its name's time (a name taken after its first
// picture) and kTaggedWindowSeconds after it. An AVI states it in its "date" tag
// (ReadAviFirstFrameMs), a Matroska file in its WARDEX_FIRST_PICTURE_MS tag, else in its DateUTC.
// Only an older AVI without its moment falls back to its creation time, when the file system keeps
// one and it lies less than kCreationWindowSeconds after the name's time (a copied or rewritten
// file is created later); otherwise, and for every Matroska file, the name's time stands.
int64_t RecordingStartMs(const std::string& path, time_t nameTime);
// The moment a recording states for its first picture, checked against its name's time as
// RecordingStartMs does; nothing when it states none or an implausible one.
std::optional<int64_t> StatedStartMs(const std::string& path, time_t nameTime);
// How long the pictures of a recording cover, in ms: an AVI's frames at its rate, a Matroska
// file's first picture to the end of its last (also for a file cut off or still being written).
// Nothing when the file cannot be read.
std::optional<int64_t> RecordingLengthMs(const std::string& path);
constexpr int kTaggedWindowSeconds = 600;
constexpr int kCreationWindowSeconds = 60;

// True when path is one of filesInUse: the same file (device and inode) or the same resolved path.
bool IsFileInUse(const std::string& path, const std::vector<std::string>& filesInUse);
