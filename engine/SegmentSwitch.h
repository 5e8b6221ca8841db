// A segment boundary without a pause: each channel goes on in a new file while the file it leaves
// is finalised on a thread of its own. The camera stays open.
#pragma once
#include "devices/DeviceEntry.h"
#include "engine/CameraChannel.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Finalises the files left at segment boundaries, each on a thread of its own (at once on the
// caller's thread when the system allows no further thread). Any thread.
class SegmentFileCloser {
public:
    SegmentFileCloser() = default;
    ~SegmentFileCloser();  // waits for every file to be finalised
    SegmentFileCloser(const SegmentFileCloser&) = delete;
    SegmentFileCloser& operator=(const SegmentFileCloser&) = delete;

    void Close(std::unique_ptr<AviWriter> writer);
    void JoinAll();
    // Files finalised so far (for measurements and tests).
    int Closed() const;

private:
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable std::mutex m_mutex;
    std::vector<Job> m_jobs;
    int m_closed = 0;
};

// True when a segment can end by switching files: the cameras found are the running channels, in
// the same order, and every channel's capture worker runs. Otherwise the run is stopped and
// started again with the cameras found. UI thread.
bool SegmentCanSwitch(const DeviceList& found, const std::vector<CameraChannel*>& channels);

// The worker's part of a switch asked for with nextSegment = t0: the new file takes the next
// frame, the old one goes to closer. Capture worker only.
CameraChannel::RecordEvent SwitchSegment(CameraChannel* ch, time_t t0, SegmentFileCloser& closer);
