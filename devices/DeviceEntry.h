// One camera chosen for a monitoring run, as the selection dialog hands it to the engine. Plain data.
#pragma once
#include <string>
#include <vector>

struct DeviceEntry {
    int deviceIndex = 0;  // 0-based position in the camera enumeration
    int width = 640;      // requested frame width, never 0
    int height = 480;     // requested frame height, never 0
    std::string name;     // display name with " #number"; empty in the silently built list
    int number = 0;       // the camera's lasting number (CameraNumbers); 0: deviceIndex + 1

    // The number in file names and captions.
    int Number() const { return number > 0 ? number : deviceIndex + 1; }
    // The display name without its " #number" ending, for a caption that shows the number apart.
    std::string CaptionName() const
    {
        const std::string tail = " #" + std::to_string(Number());
        if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
            return name.substr(0, name.size() - tail.size());
        return name;
    }
};
using DeviceList = std::vector<DeviceEntry>;
