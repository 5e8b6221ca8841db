/*
 * Defines the engine's shared globals and the two requests that change the monitor state word from
 * outside the workers.
 */
#include "engine/EngineState.h"

#include "engine/CameraChannel.h"

#include <chrono>

std::atomic<int32_t> g_monitorState{Initial};
std::vector<CameraChannel*> g_channels;
std::vector<CPreviewCell*>* g_previewCells = nullptr;
std::atomic<int32_t> g_layoutRows{0};
std::atomic<int32_t> g_layoutCols{0};
std::atomic<int32_t> g_cellWidth{0};
std::atomic<int32_t> g_cellHeight{0};

std::atomic<int64_t> g_stopRequestMs{0};

void RequestStop()
{
    // Only the first request of a stop stamps the time; repeated requests keep it.
    if (g_monitorState.load() != StopRequested)
        g_stopRequestMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    g_monitorState.exchange(StopRequested);
}
bool RequestPhoto()
{
    int32_t expected = Running;
    // A stop already in the word makes the exchange fail, and false is returned.
    if (g_monitorState.compare_exchange_strong(expected, PhotoRequested))
        return true;
    return expected == PhotoRequested;
}
