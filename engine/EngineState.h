// State shared by the monitoring engine: the monitor state word, the device list, the channels and
// the preview grid of the current run. The UI thread owns the lists; the state word and the grid
// sizes are atomic and may be read from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>
#include "devices/DeviceEntry.h"

class CameraChannel;
class CPreviewCell;

enum MonitorState : int32_t {
    Initial = 0,
    Running = 1,
    StopRequested = 4,
    PhotoRequested = 8,
};

extern std::atomic<int32_t> g_monitorState;

// Interlocked read of the state word.
inline int32_t ReadMonitorState() { return g_monitorState.fetch_add(0); }
// Asks every capture worker to leave its loop, and notes when (g_stopRequestMs). Nothing else.
void RequestStop();
// Steady-clock milliseconds at which the pending stop was first requested; the recordings end
// there, however late a worker sees the request. 0 before any stop.
extern std::atomic<int64_t> g_stopRequestMs;
// Asks every capture worker to save its next frame as a photo. Only a running word takes the
// request (compare-exchange from Running): a stop requested before it is never undone. True when
// a photo is now requested (also when one already was).
bool RequestPhoto();

// Channels of the current run in device-list order; owned here, empty between runs.
extern std::vector<CameraChannel*> g_channels;
// Preview cells of the current run, one per device entry; null between runs.
extern std::vector<CPreviewCell*>* g_previewCells;
extern std::atomic<int32_t> g_layoutRows;
extern std::atomic<int32_t> g_layoutCols;
extern std::atomic<int32_t> g_cellWidth;
extern std::atomic<int32_t> g_cellHeight;
