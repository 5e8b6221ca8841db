// Lasting camera numbers: a camera keeps the number it was first given (in file names, captions
// and the selection list) however the enumeration around it changes. The profile keeps them in
// section "cameranumbers" as "<number>=<identity>". UI thread (it reads and writes the profile).
#pragma once
#include "devices/CameraDS.h"

#include <map>
#include <string>
#include <vector>

namespace CameraNumbers {

// What a camera is known by: "v4l2:" and its /dev/v4l/by-id (or by-path) link, or its node when
// udev made no link; "net:" and its address with the credentials masked; "demo:" and its 0-based
// demo number.
std::string Identity(const CameraSource& source);

// The number of each identity, in order: the stored one when the identity has one (and no earlier
// camera of this list took it), else the lowest number no stored identity holds, which is added
// to stored. Returns true in `changed` when stored was added to.
std::vector<int> Assign(const std::vector<std::string>& identities, std::map<int, std::string>& stored,
                        bool* changed = nullptr);

// Numbers of the enumerated cameras, kept in and added to the profile of theSettings. The
// cameras' display names are kept beside them (section "cameranames"), for StoredNames.
std::vector<int> ForCameras(const std::vector<CameraSource>& sources);

// The display name last seen for each number (for recordings of cameras not attached now).
std::map<int, std::string> StoredNames();

}  // namespace CameraNumbers
