// Soak benchmark support: the recordings below a save folder, the real time each covers against
// its playing time, and the gaps between consecutive files of a camera. Single-threaded.
#pragma once
#include <cstdint>
#include <ctime>
#include <map>
#include <string>

namespace bench {

struct SoakFile {
    std::string path;
    int camera = 0;          // the number after '#' in the name
    time_t nameTime = -1;    // start time from the day folder and the name (whole seconds)
    double birth = -1;       // creation time (statx btime), seconds since the epoch; -1 if unknown
    double lastWrite = 0;    // modification time: the last write, i.e. when the file was closed
    int64_t bytes = 0;
    bool finished = false;   // closed: a later file of the camera exists, or the program has ended
    bool probed = false;     // ffprobe read it
    int64_t frames = -1;     // packets counted by ffprobe
    double fps = 0;

    // When the recording began: the creation time, or the name's time where the file system
    // keeps no creation time.
    double Start() const { return birth >= 0 ? birth : static_cast<double>(nameTime); }
    double Wall() const { return lastWrite - Start(); }
    double Playing() const { return fps > 0 && frames >= 0 ? static_cast<double>(frames) / fps : -1; }
};

// Files covering less wall time than this are left out of the worst deviation: a percentage of a
// fraction of a second says nothing.
constexpr double kMinDevWallS = 5;

struct SoakFigures {
    int files = 0;            // AVI files written so far
    int finished = 0;         // of them closed and read back by ffprobe
    int unreadable = 0;       // closed files ffprobe could not read
    int shortFiles = 0;       // finished files covering less than kMinDevWallS (a stop right after a start)
    int emptyFiles = 0;       // of them without a single frame
    double megabytes = 0;     // all files together
    double worstDevS = 0;     // playing time minus covered wall time of the worst file (of those
                              // covering at least kMinDevWallS)
    double worstDevPct = 0;
    std::string worstFile;
    int boundaries = 0;       // pairs of consecutive finished files of one camera
    double maxGapS = 0;       // next start minus (previous start + previous playing time)
    double minGapS = 0;
    double maxCloseOpenS = 0; // next file's creation minus the previous file's last write
    bool creationTimes = true;  // false: starts from the names (whole seconds)
};

class SoakFolder {
public:
    explicit SoakFolder(std::string saveFolder) : m_folder(std::move(saveFolder)) {}
    // Rescans the folder. A file is finished when a later file of its camera exists and it has
    // not been written for `quietS` seconds, or when `programEnded`; finished files are read
    // with ffprobe once.
    void Scan(bool programEnded, double quietS = 3);
    SoakFigures Compute() const;
    // One line per file: camera, start, covered wall time, playing time, deviation, gap before.
    void PrintFiles() const;

private:
    std::string m_folder;
    std::map<std::string, SoakFile> m_files;
};

// "HH：MM：SS #n.avi" in a "YYYY-MM-DD" folder: local start time and camera number.
bool ParseRecordingName(const std::string& dayFolder, const std::string& name, time_t* t, int* camera);

}  // namespace bench
