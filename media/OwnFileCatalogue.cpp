/*
 * Keeps one event store per recording folder, opened on first use under a mutex, and enters each
 * new file into its folder's store.
 */
#include "media/OwnFileCatalogue.h"

#include "media/OwnFileDeleter.h"

bool OwnFileCatalogue::Enter(const std::string& path)
{
    std::string folder, file;
    if (!SplitOwnFilePath(path, folder, file))
        return false;
    std::lock_guard lock(m_mutex);
    std::unique_ptr<EventStore>& store = m_stores[folder];
    if (!store)
        store = EventStore::Open(folder);
    return store && store->EnterFile(file);
}
