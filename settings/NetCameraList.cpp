/*
 * The network camera list is kept in the "netcam" section. Load gathers the section into a map and
 * walks the indices up to the stored count. Save builds the count and the indexed keys and
 * replaces the whole section in one call, so the keys of removed cameras do not remain.
 */
#include "settings/NetCameraList.h"

#include "settings/SettingsStore.h"

#include <QString>
#include <map>

namespace {

const char* const kSection = "netcam";

int CountFromText(const std::string& text)
{
    bool ok = false;
    const int n = QString::fromStdString(text).trimmed().toInt(&ok);
    // A non-number or a negative count reads as 0, and a larger one as kMaxCameras: "100" gives
    // 64.
    if (!ok || n < 0)
        return 0;
    return n < NetCameraList::kMaxCameras ? n : NetCameraList::kMaxCameras;
}

}  // namespace

namespace NetCameraList {

std::vector<NetCamera> Load(const SettingsStore& store)
{
    std::map<std::string, std::string> values;
    for (auto& [key, value] : store.GetSection(kSection))
        values[key] = std::move(value);
    std::vector<NetCamera> out;
    auto count = values.find("count");
    const int n = count == values.end() ? 0 : CountFromText(count->second);
    for (int i = 0; i < n; ++i) {
        const std::string index = std::to_string(i);
        auto url = values.find("url" + index);
        // An index without a URL is skipped without renumbering, so the list can be shorter than
        // the count.
        if (url == values.end() || url->second.empty())
            continue;
        auto name = values.find("name" + index);
        auto sub = values.find("suburl" + index);
        auto copy = values.find("copy" + index);
        // Anything but a stored 0 copies: a camera saved before the choice existed is copied.
        const bool copied = copy == values.end() || QString::fromStdString(copy->second).trimmed() != "0";
        out.push_back(NetCamera{name == values.end() ? std::string() : name->second, url->second,
                                sub == values.end() ? std::string() : sub->second, copied});
    }
    return out;
}

bool Save(SettingsStore& store, const std::vector<NetCamera>& cameras)
{
    // Cameras past kMaxCameras are not written, matching the cap that Load applies.
    const size_t n = cameras.size() < static_cast<size_t>(kMaxCameras) ? cameras.size()
                                                                       : static_cast<size_t>(kMaxCameras);
    std::vector<std::pair<std::string, std::string>> entries;
    entries.emplace_back("count", std::to_string(n));
    for (size_t i = 0; i < n; ++i) {
        entries.emplace_back("name" + std::to_string(i), cameras[i].name);
        entries.emplace_back("url" + std::to_string(i), cameras[i].url);
        // An empty sub-stream address is not written, and Load reads a missing one as empty; names
        // are written even when empty.
        if (!cameras[i].suburl.empty())
            entries.emplace_back("suburl" + std::to_string(i), cameras[i].suburl);
        entries.emplace_back("copy" + std::to_string(i), cameras[i].copy ? "1" : "0");
    }
    return store.ReplaceSection(kSection, entries);
}

}  // namespace NetCameraList
