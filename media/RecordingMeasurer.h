// Measures recordings (frame rate and whole frames, see AviScan and MatroskaInfo) on a thread of its own, so that
// counting through a long file without index never holds up the window. Start, Stop and the
// destructor are called from one thread; the result callback runs on the measuring thread.
#pragma once
#include "media/AviScan.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class RecordingMeasurer {
public:
    // batch: the number Start returned; index: position in its list; ok: the file could be read.
    using Result = std::function<void(uint64_t batch, size_t index, bool ok, const AviInfo& info)>;

    explicit RecordingMeasurer(Result result);
    ~RecordingMeasurer();  // stops and waits
    RecordingMeasurer(const RecordingMeasurer&) = delete;
    RecordingMeasurer& operator=(const RecordingMeasurer&) = delete;

    // Stops the batch under way, then measures the files in order on a new thread. Returns the
    // batch number, or 0 when no thread could be started (nothing is measured then).
    uint64_t Start(std::vector<std::string> paths);
    // Asks the batch under way to stop (between two files or within a long count) and waits.
    void Stop();

private:
    Result m_result;
    std::atomic<bool> m_cancel{false};
    uint64_t m_batch = 0;
    std::thread m_thread;
};
