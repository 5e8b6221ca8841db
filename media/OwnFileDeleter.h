// The one place where the program deletes its recordings and photos: only files of the folder's
// catalogue, never one that any process has open, never one changed within the age the caller
// asks for, and each with its events (thumbnails included) and its catalogue entry in the same
// step. Storage rules, the low-space cleaner, the player and the "delete" command all go through
// it. The caller holds the folder's lock (settings/RecordFolderLock) for as long as it deletes.
// One object on one thread at a time.
#pragma once
#include "media/EventStore.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <sys/types.h>

class OpenFilesNow;

class OwnFileDeleter {
public:
    enum class Outcome {
        Deleted,  // the file went, with its events and its entry
        Gone,     // it was not there any more; its events and entry went
        NotOwn,   // not in the catalogue (or no catalogue to be had): never deleted
        Open,     // some process has it open
        Recent,   // changed within the age asked for
        Changed,  // no longer the file that was meant (another file, a link, a folder)
        Failed,   // the system refused the unlink (or the catalogue the change)
    };
    struct Target {
        std::string file;       // below the folder: "YYYY-MM-DD/HH：MM：SS #N.avi", "[...]#N.jpg"
        int minAgeSeconds = 0;  // kept when changed less than this long ago (0: any age)
        dev_t dev = 0;          // when not 0: only the file of this identity
        ino_t ino = 0;
    };

    // Opens the catalogue of folder (the database is made when missing).
    explicit OwnFileDeleter(std::string folder);
    bool Ready() const { return m_store != nullptr; }
    const std::string& Folder() const { return m_folder; }

    // Enters what an older version of the program wrote here (media/OlderOwnFiles.h) in the
    // catalogue, the first time the folder's database is used so; how many files were entered.
    int CatalogueOlderFiles(const std::atomic<bool>* cancel = nullptr);
    bool IsOwn(const std::string& file) const;
    std::set<std::string> OwnFiles() const;

    // Deletes one file by the rules above. open: the open files to check against (taken anew
    // when null). The size the file held goes to *freedBytes when deleted.
    Outcome Delete(const Target& target, const OpenFilesNow* open = nullptr, uint64_t* freedBytes = nullptr);

private:
    std::string m_folder;  // ends with '/'
    std::unique_ptr<EventStore> m_store;
};

// Where a file lies relative to its recording folder: "<folder>/YYYY-MM-DD/<recording name>" or
// "<folder>/<photo name>". False for any other path.
bool SplitOwnFilePath(const std::string& path, std::string& folder, std::string& file);
