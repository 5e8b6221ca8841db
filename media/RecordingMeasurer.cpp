/*
 * Measures a list of recordings on one background thread per batch, reading each path in order and
 * handing every result to the stored callback with its batch number and index. Starting a new
 * batch first stops and joins the old one, and the shared cancel flag also reaches the reader, so
 * a long count can stop midway.
 */
#include "media/RecordingMeasurer.h"
#include "media/MatroskaInfo.h"

#include <system_error>

RecordingMeasurer::RecordingMeasurer(Result result) : m_result(std::move(result)) {}

RecordingMeasurer::~RecordingMeasurer() { Stop(); }

void RecordingMeasurer::Stop()
{
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

uint64_t RecordingMeasurer::Start(std::vector<std::string> paths)
{
    Stop();
    m_cancel = false;
    const uint64_t batch = ++m_batch;
    try {
        m_thread = std::thread([this, batch, paths = std::move(paths)] {
            for (size_t i = 0; i < paths.size() && !m_cancel.load(); ++i) {
                AviInfo info;
                const bool ok = ReadRecordingInfo(paths[i], info, &m_cancel);
                // A file whose count was cut short by Stop is not reported.
                if (m_cancel.load())
                    break;
                if (m_result)
                    m_result(batch, i, ok, info);
            }
        });
    } catch (const std::system_error&) {
        return 0;
    }
    return batch;
}
