#include "engine/EngineState.h"

#include "engine/CameraChannel.h"

std::atomic<int32_t> g_monitorState{Initial};
std::vector<CameraChannel*> g_channels;
std::vector<CPreviewCell*>* g_previewCells = nullptr;
std::atomic<int32_t> g_layoutRows{0};
std::atomic<int32_t> g_layoutCols{0};
std::atomic<int32_t> g_cellWidth{0};
std::atomic<int32_t> g_cellHeight{0};

void RequestStop() { g_monitorState.exchange(StopRequested); }
void RequestPhoto() { g_monitorState.exchange(PhotoRequested); }
