// The update record filled from the update description document, and its script entries. Plain
// values: any thread may hold its own copy; the shared instance lives in UpdateInfoRecord.
#pragma once
#include <string>
#include <vector>

struct ScriptEntry {
    std::string name;      // attribute name
    std::string desc;      // attribute desc, or the name when the element has none
    std::string ver;       // attribute ver (empty when the element has none)
    std::string fileName;  // name + ".txt"
    std::string url;       // scriptRoot + fileName
    std::string url2;      // scriptRoot2 + fileName

    bool operator==(const ScriptEntry&) const = default;
};

struct UpdateInfo {
    std::string name;
    std::string version;
    std::string downUrl;
    std::string downUrl2;
    std::string helpUrl;
    std::string blogUrl;  // a copy of the bbs element
    std::string bbsUrl;
    std::string news;
    std::string ad;
    std::string mailUrl;
    std::string scriptPath;
    std::string scriptRoot;
    std::string scriptRoot2;
    std::vector<ScriptEntry> scripts;
};
