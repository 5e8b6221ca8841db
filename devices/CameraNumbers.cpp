/*
 * Gives each enumerated camera a lasting number by turning its source into an identity string and
 * matching it against the number-to-identity map kept in the profile. ForCameras reads that map,
 * lets Assign keep known numbers and hand new identities the lowest free one, and writes the
 * section back only when something was added. It then records each camera's display name under its
 * number in a second section, which StoredNames reads back. Both sections are rewritten whole
 * through ReplaceSection.
 */
#include "devices/CameraNumbers.h"

#include "devices/NetCameraUrl.h"
#include "settings/SettingsStore.h"

#include <set>

namespace {
constexpr const char* kSection = "cameranumbers";
constexpr const char* kNameSection = "cameranames";

// Keeps only keys that are a positive decimal written exactly as to_string prints it and have a
// non-empty value, so "0", "07", "+3" or "3a" are dropped.
std::map<int, std::string> ReadNumbered(const char* section)
{
    std::map<int, std::string> out;
    for (const auto& [key, value] : theSettings.GetSection(section)) {
        const int number = std::atoi(key.c_str());
        if (number > 0 && std::to_string(number) == key && !value.empty())
            out[number] = value;
    }
    return out;
}

bool WriteNumbered(const char* section, const std::map<int, std::string>& entries)
{
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [number, text] : entries)
        lines.emplace_back(std::to_string(number), text);
    return theSettings.ReplaceSection(section, lines);
}
}  // namespace

namespace CameraNumbers {

std::string Identity(const CameraSource& source)
{
    switch (source.kind) {
    case CameraSource::V4l2Node:
        // The udev link comes first so that a camera that reappears under another video<N> node
        // keeps its number; without a link the node path is all there is.
        return "v4l2:" + (source.stableId.empty() ? source.target : source.stableId);
    case CameraSource::Network:
        // The masked address is used so that no password is written into the profile.
        return "net:" + MaskUrlCredentials(source.target);
    case CameraSource::Demo:
        return "demo:" + std::to_string(source.demoNumber);
    default:
        return "none:" + source.target;
    }
}

std::vector<int> Assign(const std::vector<std::string>& identities, std::map<int, std::string>& stored,
                        bool* changed)
{
    if (changed)
        *changed = false;
    std::vector<int> out(identities.size(), 0);
    // Holds the numbers given out in this call, so two cameras with the same identity never share
    // one; the second of them gets a new number.
    std::set<int> taken;
    // First every camera that has a number, so that a new one never takes it.
    for (size_t i = 0; i < identities.size(); ++i)
        for (const auto& [number, id] : stored)
            if (id == identities[i] && !taken.count(number)) {
                out[i] = number;
                taken.insert(number);
                break;
            }
    int next = 1;
    for (size_t i = 0; i < identities.size(); ++i) {
        if (out[i] != 0)
            continue;
        // Skips numbers held by stored identities even when their camera is absent, keeping them
        // reserved. Example: stored {1:"a", 3:"b"}, identities ["b","c","a"] gives 3 and 1 in the
        // first pass, then "c" skips 1 and takes 2, and stored gains 2="c".
        while (stored.count(next) || taken.count(next))
            ++next;
        out[i] = next;
        taken.insert(next);
        stored[next] = identities[i];
        if (changed)
            *changed = true;
    }
    return out;
}

std::vector<int> ForCameras(const std::vector<CameraSource>& sources)
{
    std::map<int, std::string> stored = ReadNumbered(kSection);
    std::vector<std::string> ids;
    ids.reserve(sources.size());
    for (const CameraSource& s : sources)
        ids.push_back(Identity(s));
    bool changed = false;
    std::vector<int> numbers = Assign(ids, stored, &changed);
    // Written only when Assign added an entry; the result of the write is not checked.
    if (changed)
        WriteNumbered(kSection, stored);
    std::map<int, std::string> names = ReadNumbered(kNameSection);
    const std::map<int, std::string> before = names;
    for (size_t i = 0; i < sources.size(); ++i)
        if (!sources[i].name.empty()) {
            std::string name = sources[i].name;
            for (char& c : name)
                if (static_cast<unsigned char>(c) < 0x20)
                    c = ' ';  // one line of the profile
            names[numbers[i]] = name;
        }
    // The section is rewritten only when a name was added or changed.
    if (names != before)
        WriteNumbered(kNameSection, names);
    return numbers;
}

std::map<int, std::string> StoredNames()
{
    return ReadNumbered(kNameSection);
}

}  // namespace CameraNumbers
