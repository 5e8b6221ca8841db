// Repair of recordings that a run which ended without closing its files (a crash, a kill, a power
// cut) left without an index: each such AVI is rewritten into a complete file of the same name, and
// each Matroska file without Cues and Duration is copied into a closed one of the same name.
// The scan and the rewrite run on any thread; RecordingRepairer runs them on a thread of its own.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace RecordingRepair {

// True when the file is an AVI whose writer never finished it: its RIFF or 'movi' list still has
// the size a writer puts there before it knows the real one, or no index chunk follows the data;
// for a name ending in ".mkv", a Matroska file with a video track whose segment states no
// duration. False for complete files, for files not of the kind their name says, and for files
// that cannot be read.
bool NeedsRepair(const std::string& path);

// True for an unfinished recording whose writer never got a frame into it: the file ends within
// its 'movi' list before the first chunk (or only zeros follow); an unfinished Matroska file whose
// headers hold a video track but which has no whole picture. Such a file holds nothing.
bool HoldsNoFrame(const std::string& path);

// The recordings below saveFolder ("YYYY-MM-DD/HH：MM：SS #N.avi", ".mkv") that need repair, oldest day
// first. Other files and folders are never looked at. With inUseFrom, files last written at or
// after that time are left out: they belong to a run of this process and are still being written.
// Files that any process has open for writing are left out as well.
std::vector<std::string> FindUnfinished(const std::string& saveFolder,
                                        std::optional<std::filesystem::file_time_type> inUseFrom = std::nullopt);

enum class Outcome {
    Repaired,
    Failed,
    Cancelled,
    Removed,  // the file held no frame and is gone
    InUse,    // a process opened the file for writing meanwhile: left alone
};

struct FileResult {
    std::string path;
    Outcome outcome = Outcome::Failed;
    int64_t packets = 0;   // video packets copied into the new file
    std::string error;     // why it failed, for the status text
};

// Rewrites one recording with its index: its packets are copied as they are (no re-encoding) into
// a new file of its kind beside it, which then replaces it under the same name, with its tags. An
// AVI that does not state the moment of its first picture gets the one RecordingStartMs gave it
// before, so the repair does not move it. On failure or cancel the
// original stays untouched and the partial copy is removed. A file with no frame (HoldsNoFrame)
// is deleted, since there is nothing in it to keep. A file that a process has open for writing is
// never replaced nor deleted (InUse).
FileResult RepairFile(const std::string& path, const std::atomic<bool>* cancel = nullptr);

struct Summary {
    int found = 0;
    int repaired = 0;
    int failed = 0;
    int removed = 0;  // files without a frame, deleted
    std::vector<FileResult> files;
};

// Status text for a summary ("" when nothing was found).
std::string SummaryText(const Summary& s);

}  // namespace RecordingRepair

// Runs one repair pass over a record folder on a thread of its own. Start and the destructor are
// called by the owner's thread; the callbacks run on the repair thread.
class RecordingRepairer {
public:
    RecordingRepairer() = default;
    ~RecordingRepairer();  // cancels a pass still running and waits for it
    RecordingRepairer(const RecordingRepairer&) = delete;
    RecordingRepairer& operator=(const RecordingRepairer&) = delete;

    // onStart(count) is called once the files to repair are known (only when there are some),
    // onDone(summary) at the end of the pass. false when a pass is running or no thread could start.
    bool Start(const std::string& saveFolder, std::function<void(int)> onStart,
               std::function<void(const RecordingRepair::Summary&)> onDone);
    // The same pass over several folders (duplicates are looked at once), leaving out files last
    // written at or after inUseFrom (see FindUnfinished).
    bool Start(const std::vector<std::string>& saveFolders,
               std::optional<std::filesystem::file_time_type> inUseFrom, std::function<void(int)> onStart,
               std::function<void(const RecordingRepair::Summary&)> onDone);
    bool IsRunning() const { return m_running.load(); }
    void Cancel() { m_cancel.store(true); }
    void Wait();

private:
    std::mutex m_mutex;  // guards m_thread
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancel{false};
};
