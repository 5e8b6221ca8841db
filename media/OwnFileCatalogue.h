// Enters each recording and photo the program makes into the catalogue of its recording folder
// (the folder's event database), the moment it is made, so that only such files are ever deleted.
// One object serves a run's recorders; Enter may be called from any thread.
#pragma once
#include "media/EventStore.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class OwnFileCatalogue {
public:
    // path: "<folder>/YYYY-MM-DD/<recording name>" or "<folder>/<photo name>"; the database of
    // <folder> is opened (made when missing) the first time. False when the path is no such name
    // or the database refused.
    bool Enter(const std::string& path);

private:
    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<EventStore>> m_stores;  // by folder
};
