/*
 * Maps file paths to a recording folder and a relative name, and deletes catalogued files only
 * after checking them again on disk. Delete first asks the catalogue. It then opens the top
 * folder, and the day folder when there is one, as descriptors and stats the name relative to them
 * without following links. Identity, device, age and open-state checks come before the unlink, and
 * the catalogue entry is dropped afterwards.
 */
#include "media/OwnFileDeleter.h"

#include "media/OlderOwnFiles.h"
#include "media/RecordingIndex.h"
#include "media/RecordingNames.h"
#include "platform/FolderFd.h"
#include "platform/OpenFiles.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsPhotoName(const std::string& name)
{
    int y, mo, d, h, mi, s;
    uint64_t n;
    return ParsePhotoFileName(name, y, mo, d, h, mi, s, n);
}

}  // namespace

bool SplitOwnFilePath(const std::string& path, std::string& folder, std::string& file)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string name = path.substr(slash + 1);
    const std::string parent = path.substr(0, slash);
    // Photo names are tried first and live directly in the folder; a recording must sit in a day
    // folder, so for "/rec/2014-03-01/N", with N a recording name, folder is "/rec/" and file is
    // "2014-03-01/N".
    if (IsPhotoName(name)) {
        folder = parent + "/";
        file = name;
        return true;
    }
    RecordingName parsed;
    const size_t daySlash = parent.rfind('/');
    int y, mo, d;
    if (!ParseRecordingName(name, parsed) || daySlash == std::string::npos ||
        !ParseDayFolderName(parent.substr(daySlash + 1), y, mo, d))
        return false;
    folder = parent.substr(0, daySlash + 1);
    file = parent.substr(daySlash + 1) + "/" + name;
    return true;
}

OwnFileDeleter::OwnFileDeleter(std::string folder) : m_folder(std::move(folder))
{
    if (!m_folder.empty() && m_folder.back() != '/')
        m_folder += '/';
    struct stat st {};
    // With no directory there, m_store stays null: Ready is false, IsOwn is false and Delete
    // answers NotOwn.
    if (::stat(m_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        m_store = EventStore::Open(m_folder);
}

int OwnFileDeleter::CatalogueOlderFiles(const std::atomic<bool>* cancel)
{
    if (!m_store || m_store->OlderFilesCatalogued())
        return 0;
    int entered = 0;
    for (const std::string& file : FindOlderOwnFiles(m_folder, cancel))
        entered += !m_store->IsOwnFile(file) && m_store->EnterFile(file) ? 1 : 0;
    if (!(cancel && cancel->load()))
        m_store->SetOlderFilesCatalogued();
    return entered;
}

bool OwnFileDeleter::IsOwn(const std::string& file) const
{
    return m_store && m_store->IsOwnFile(file);
}

std::set<std::string> OwnFileDeleter::OwnFiles() const
{
    return m_store ? m_store->OwnFiles() : std::set<std::string>();
}

OwnFileDeleter::Outcome OwnFileDeleter::Delete(const Target& t, const OpenFilesNow* open, uint64_t* freedBytes)
{
    if (!IsOwn(t.file))
        return Outcome::NotOwn;
    // The first '/' separates the day folder from the name; a name without one is a photo in the
    // top folder.
    const size_t slash = t.file.find('/');
    const std::string day = slash == std::string::npos ? std::string() : t.file.substr(0, slash);
    const std::string name = slash == std::string::npos ? t.file : t.file.substr(slash + 1);
    FolderFd top(OpenFolder(AT_FDCWD, m_folder.c_str(), false));
    struct stat topSt {};
    if (top.get() < 0 || ::fstat(top.get(), &topSt) != 0)
        return Outcome::Failed;
    FolderFd dayFd(day.empty() ? -1 : OpenFolder(top.get(), day.c_str(), true));
    const int at = day.empty() ? top.get() : dayFd.get();
    struct stat st {};
    // ENOENT for the day folder or the file means it is already gone, so only the entry is
    // forgotten.
    if ((at < 0 && errno == ENOENT) || (at >= 0 && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT))
        return m_store->ForgetFile(t.file) ? Outcome::Gone : Outcome::Failed;
    // A failed fstatat with any other error leaves st zeroed, which is not a regular file, so it
    // ends here as Changed.
    if (at < 0 || !S_ISREG(st.st_mode) || st.st_dev != topSt.st_dev || (t.dev != 0 && (st.st_dev != t.dev || st.st_ino != t.ino)))
        return Outcome::Changed;
    if (t.minAgeSeconds > 0) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // With minAgeSeconds 600 and a file modified 300 seconds ago, mtime exceeds now - 600 and
        // the file is kept.
        if (st.st_mtime > now.tv_sec - t.minAgeSeconds)
            return Outcome::Recent;
    }
    const bool isOpen = open ? open->Holds(st.st_dev, st.st_ino) : OpenFilesNow::Take().Holds(st.st_dev, st.st_ino);
    if (isOpen)
        return Outcome::Open;
    int rc;
    do {
        rc = ::unlinkat(at, name.c_str(), 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return errno == ENOENT ? (m_store->ForgetFile(t.file) ? Outcome::Gone : Outcome::Failed) : Outcome::Failed;
    if (freedBytes)
        *freedBytes = st.st_nlink == 1 ? (st.st_blocks > 0 ? static_cast<uint64_t>(st.st_blocks) * 512
                                                           : static_cast<uint64_t>(st.st_size))
                                       : 0;
    // The file is gone: whatever the database says now, its events must not outlive it.
    m_store->ForgetFile(t.file);
    return Outcome::Deleted;
}
