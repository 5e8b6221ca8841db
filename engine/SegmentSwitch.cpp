/*
 * Finalises the files left at segment boundaries in the background, and decides whether a boundary
 * can be crossed by switching files. Close hands each writer to a thread of its own and reaps the
 * threads that have ended; JoinAll and the destructor wait for the rest. SwitchSegment pairs the
 * channel's new file with closing the old one.
 */
#include "engine/SegmentSwitch.h"

#include "platform/ThreadStart.h"

SegmentFileCloser::~SegmentFileCloser() { JoinAll(); }

void SegmentFileCloser::Close(std::unique_ptr<AviWriter> writer)
{
    if (!writer)
        return;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Shared, so the thread's lambda keeps the writer alive until its Close returns.
    std::shared_ptr<AviWriter> file(std::move(writer));
    Job job;
    job.done = done;
    const bool started = TryStartThread(job.thread, [file, done] {
        file->Close();
        done->store(true);
    });
    std::lock_guard lock(m_mutex);
    if (!started) {
        file->Close();
        ++m_closed;
        return;
    }
    // Counted once the closing is handed to its thread, before that thread ends.
    ++m_closed;
    // Threads that have ended are joined now, so that a long run does not gather them.
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
    m_jobs.push_back(std::move(job));
}

void SegmentFileCloser::JoinAll()
{
    std::vector<Job> jobs;
    {
        std::lock_guard lock(m_mutex);
        // The jobs are taken out under the lock and joined outside it, so Close on another thread
        // is not held up meanwhile.
        jobs.swap(m_jobs);
    }
    for (Job& j : jobs)
        if (j.thread.joinable())
            j.thread.join();
}

int SegmentFileCloser::Closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

bool SegmentCanSwitch(const DeviceList& found, const std::vector<CameraChannel*>& channels)
{
    if (found.empty() || found.size() != channels.size())
        return false;
    // A channel whose loops count is still 0 blocks the switch.
    for (size_t k = 0; k < found.size(); ++k)
        if (found[k].deviceIndex != channels[k]->deviceIndex || channels[k]->loops.load() == 0)
            return false;
    return true;
}

CameraChannel::RecordEvent SwitchSegment(CameraChannel* ch, time_t t0, SegmentFileCloser& closer)
{
    std::unique_ptr<AviWriter> finished;
    const CameraChannel::RecordEvent event = ch->StartSegmentFile(t0, finished);
    closer.Close(std::move(finished));
    return event;
}
