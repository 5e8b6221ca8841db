// What the record folder holds, as the recording player lists it: the days, the recordings of a
// day in the order they began, and the photos taken that day. Only the names the program itself
// writes count ("YYYY-MM-DD/HH：MM：SS #N.avi", "[YYYYMMDDHHMMSS]#N.jpg"); everything else is left
// out. Reads the folder and changes nothing; any thread.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct RecordingDay {
    std::string name;        // "YYYY-MM-DD"
    std::string path;        // the day folder, with a trailing '/'; empty when the day has only photos
    int year = 0, month = 0, day = 0;
};

struct RecordingFile {
    std::string name;        // "HH：MM：SS #N.avi"
    std::string path;
    int hour = 0, minute = 0, second = 0;
    uint64_t camera = 0;     // N: the camera's number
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
    std::vector<RecordingFile> recordings;  // by start time, then camera number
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
// began, but the cameras are opened after that, one after the other, so the first frame comes some
// seconds later. The file is created right before its first frame is written: its creation time
// stands for the first frame when the file system keeps one and it lies less than
// kCreationWindowSeconds after the name's time (a copied or rewritten file is created later);
// otherwise the name's time does. A file that states the moment of its first picture in its own
// header (ReadAviFirstFrameMs) is taken at its word when that lies within its name's second or
// less than kCreationWindowSeconds before it.
int64_t RecordingStartMs(const std::string& path, time_t nameTime);
constexpr int kCreationWindowSeconds = 60;

// True when path is one of filesInUse: the same file (device and inode) or the same resolved path.
bool IsFileInUse(const std::string& path, const std::vector<std::string>& filesInUse);
