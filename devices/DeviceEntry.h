// One camera chosen for a monitoring run, as the selection dialog hands it to the engine. Plain data.
#pragma once
#include <string>
#include <vector>

struct DeviceEntry {
    int deviceIndex = 0;  // 0-based position in the camera enumeration
    int width = 640;      // requested frame width, never 0
    int height = 480;     // requested frame height, never 0
    std::string name;     // display name; empty in the silently built list
};
using DeviceList = std::vector<DeviceEntry>;
