// The user's network cameras as the profile keeps them: section "netcam" with "count", then
// "name<i>", "url<i>", "suburl<i>" and "copy<i>" for i from 0. Any thread (each call reads or
// writes the profile once).
#pragma once
#include <string>
#include <vector>

class SettingsStore;

struct NetCamera {
    std::string name;  // display name, UTF-8
    std::string url;   // stream address as the user typed it (may hold a user name and password)
    // The camera's small stream, for the preview and detection while the recording copies the
    // main one; empty when there is none. Holds credentials as url does.
    std::string suburl;
    // Recorded as it streams (原始码流: the camera's own packets, no time label), or decoded and
    // encoded again with the time label in the pictures (转码加时间标签). Copying is the default.
    bool copy = true;

    bool operator==(const NetCamera&) const = default;
};

namespace NetCameraList {

// Most network cameras the list holds; a larger count in the profile reads as this many.
constexpr int kMaxCameras = 64;

// The list in the store's profile, in order. Entries without an address are left out; a missing
// or unreadable count gives an empty list.
std::vector<NetCamera> Load(const SettingsStore& store);
// Replaces the whole section with the list in one write of the profile, so the names and
// addresses of removed cameras do not stay behind. False when the profile could not be written.
bool Save(SettingsStore& store, const std::vector<NetCamera>& cameras);

}  // namespace NetCameraList
