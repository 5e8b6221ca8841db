/*
 * Applies the storage rules to the recording folder. A scan lists the owned files in dated day
 * folders, with their size, identity and whether they are open or new. DecideStorage chooses which
 * to delete, first by age and then by total size, sparing open and recent ones. RunStoragePass
 * holds the folder lock, checks and deletes the chosen files one by one, removes the day folders
 * it emptied, and builds the status text from what is left. StorageKeeper runs one pass at a time
 * on a thread of its own and can cancel it.
 */
#include "engine/StorageRules.h"

#include "engine/LowSpaceCleaner.h"
#include "media/EventStore.h"
#include "media/OwnFileDeleter.h"
#include "platform/FolderFd.h"
#include "platform/OpenFiles.h"
#include "platform/UiText.h"
#include "settings/RecordFolderLock.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

std::vector<std::string> Names(int fd)
{
    std::vector<std::string> out;
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // read and the caller's fd stays open. Any failure gives an empty list.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return out;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return out;
    }
    while (dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            out.push_back(n);
    }
    ::closedir(dir);
    return out;
}

using Identity = std::pair<dev_t, ino_t>;

// Files over a limit that stay all the same, each counted once whatever the number of rules.
struct KeptFiles {
    // These hold indexes into the scanned list. The sets make a file spared by both the age rule
    // and the total rule count once; in-use is checked first, so a file that is both in use and
    // recent counts only as in use.
    std::set<size_t> inUse, recent;
    bool Keeps(const std::vector<StoredFile>& files, size_t i)
    {
        if (files[i].inUse)
            return inUse.insert(i), true;
        if (files[i].recent)
            return recent.insert(i), true;
        return false;
    }
};

}  // namespace

int DayNumber(int y, int m, int d)
{
    // Days from civil (H. Hinnant's algorithm).
    y -= m <= 2 ? 1 : 0;
    // Worked trace: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4·146097
    // + 135080 − 719468 = 0. In the same way, 1970-03-01 gives 59.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int LocalDayNumber(time_t t)
{
    struct tm tmv{};
    // The day is taken in local time, giving the same kind of day number that DecideStorage
    // compares file days with.
    localtime_r(&t, &tmv);
    return DayNumber(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
}

StorageDecision DecideStorage(const std::vector<StoredFile>& files, const StorageLimits& limits, int today)
{
    StorageDecision d;
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Files are taken in ascending Key() order, so each rule deletes from the front of that order
    // first.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return files[a].Key() < files[b].Key(); });

    std::vector<bool> gone(files.size(), false);
    KeptFiles kept;
    if (limits.maxDays > 0) {
        // With today at 100 and maxDays at 7, firstKept is 94: days 94 to 100 stay, and older
        // files go unless they are kept.
        const int firstKept = today - limits.maxDays + 1;
        for (size_t i : order) {
            if (files[i].dayNumber >= firstKept || kept.Keeps(files, i))
                continue;
            d.byAge.push_back(i);
            gone[i] = true;
        }
    }
    if (limits.maxGiB > 0) {
        const uint64_t limit = static_cast<uint64_t>(limits.maxGiB) * kGiB;
        uint64_t total = 0;
        // The total counts spared files too. It can therefore stay above the limit when open or
        // recent files alone exceed it, and the loop then runs through the whole order.
        for (size_t i = 0; i < files.size(); ++i)
            if (!gone[i])
                total += files[i].bytes;
        for (size_t i : order) {
            if (total <= limit)
                break;
            if (gone[i] || kept.Keeps(files, i))
                continue;
            d.byTotal.push_back(i);
            gone[i] = true;
            total -= files[i].bytes;
        }
    }
    d.keptInUse = static_cast<int>(kept.inUse.size());
    d.keptRecent = static_cast<int>(kept.recent.size());
    return d;
}

StorageUsage MeasureUsage(const std::vector<StoredFile>& files)
{
    StorageUsage u;
    for (const StoredFile& f : files) {
        u.totalBytes += f.bytes;
        ++u.files;
        u.perDay[f.day] += f.bytes;
        u.perCamera[f.camera] += f.bytes;
    }
    return u;
}

std::string SizeText(uint64_t bytes)
{
    // 1.5 GiB reads "1.5 GB"; 14 MiB, being below one GiB, reads "14 MB" with no decimals.
    const double gib = static_cast<double>(bytes) / static_cast<double>(kGiB);
    if (gib >= 1.0)
        return QString::number(gib, 'f', 1).toStdString() + " GB";
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 0).toStdString() + " MB";
}

std::string UsageText(const StorageUsage& usage, size_t maxDays)
{
    if (usage.files == 0)
        return UiString("StorageRules", "录像文件夹里没有录像");
    const std::string separator = UiString("StorageRules", "、");
    // One item ("#1 14 MB", "2026-12-18 3.0 GB") never breaks across lines: its blanks are
    // non-breaking ones.
    auto item = [](const std::string& head, uint64_t bytes) {
        std::string text = head + " " + SizeText(bytes);
        std::string out;
        for (char c : text)
            out += c == ' ' ? std::string("\u00A0") : std::string(1, c);
        return out;
    };
    std::string days;
    size_t shown = 0;
    // perDay is walked from its last entry backwards, for at most maxDays entries; an ellipsis
    // marks the days left out.
    for (auto it = usage.perDay.rbegin(); it != usage.perDay.rend() && shown < maxDays; ++it, ++shown)
        days += (days.empty() ? "" : separator) + item(it->first, it->second);
    if (usage.perDay.size() > maxDays)
        days += separator + "…";
    std::string cameras;
    for (const auto& [camera, bytes] : usage.perCamera)
        cameras += (cameras.empty() ? "" : separator) + item("#" + std::to_string(camera), bytes);
    return UiText("StorageRules", "录像共 %1（%2个文件）：按日 %3；按摄像头 %4")
        .arg(QString::fromStdString(SizeText(usage.totalBytes)), QString::number(usage.files),
             QString::fromStdString(days), QString::fromStdString(cameras))
        .toStdString();
}

std::vector<StoredFile> ScanRecordings(const std::string& saveFolder, const std::vector<std::string>& filesInUse,
                                       time_t now)
{
    std::error_code ec;
    // Without the event database in the folder, nothing is scanned and the store is not opened; a
    // store that cannot be opened also gives an empty list. The owned set comes from the store,
    // and open files are not checked.
    if (!std::filesystem::exists(std::filesystem::path(saveFolder) / EventStore::kDatabaseName, ec))
        return {};
    const std::unique_ptr<EventStore> store = EventStore::Open(saveFolder);
    return store ? ScanRecordings(saveFolder, filesInUse, now, store->OwnFiles(), nullptr) : std::vector<StoredFile>();
}

std::vector<StoredFile> ScanRecordings(const std::string& saveFolder, const std::vector<std::string>& filesInUse,
                                       time_t now, const std::set<std::string>& own, const OpenFilesNow* open)
{
    std::vector<StoredFile> out;
    std::set<Identity> inUse;
    for (const std::string& p : filesInUse) {
        struct stat st;
        // Files in use are matched by device and inode, not by path, so another name for the same
        // file still matches. A path that cannot be stat-ed is dropped.
        if (!p.empty() && ::stat(p.c_str(), &st) == 0)
            inUse.insert({st.st_dev, st.st_ino});
    }
    FolderFd save(OpenFolder(AT_FDCWD, saveFolder.c_str(), false));
    struct stat saveSt;
    if (save.get() < 0 || ::fstat(save.get(), &saveSt) != 0)
        return out;
    for (const std::string& day : Names(save.get())) {
        int y, mo, d;
        if (!ParseDayFolderName(day, y, mo, d))
            continue;
        struct stat dst;
        // Entries are examined without following links: a symlink, a non-folder, or a folder on a
        // different device from the save folder is skipped.
        if (::fstatat(save.get(), day.c_str(), &dst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(dst.st_mode) ||
            dst.st_dev != saveSt.st_dev)
            continue;
        FolderFd dayFd(OpenFolder(save.get(), day.c_str(), true));
        if (dayFd.get() < 0)
            continue;
        for (const std::string& name : Names(dayFd.get())) {
            StoredFile f;
            RecordingName parsed;
            // A file counts only when its name parses and the owned set lists it as day/name.
            if (!ParseRecordingName(name, parsed) || !own.count(day + "/" + name))
                continue;
            struct stat st;
            if (::fstatat(dayFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
                st.st_dev != saveSt.st_dev)
                continue;
            f.day = day;
            f.name = name;
            f.dayNumber = DayNumber(y, mo, d);
            f.hour = parsed.hour;
            f.minute = parsed.minute;
            f.second = parsed.second;
            f.camera = parsed.camera;
            f.copy = parsed.copy;
            f.bytes = static_cast<uint64_t>(st.st_size);
            f.dev = st.st_dev;
            f.ino = st.st_ino;
            // A file is in use when the caller lists it, or, when a snapshot is given, when the
            // snapshot holds its device and inode.
            f.inUse = inUse.count({st.st_dev, st.st_ino}) > 0 || (open && open->Holds(st.st_dev, st.st_ino));
            // A file is recent when it was modified less than kRecordingMinAgeSeconds before now.
            f.recent = st.st_mtime > now - kRecordingMinAgeSeconds;
            out.push_back(std::move(f));
        }
    }
    return out;
}

namespace {

// Deletes one file found by the scan if it is still that file, unchanged since and open nowhere;
// true when gone.
bool DeleteIfStill(OwnFileDeleter& deleter, const StoredFile& f, const std::vector<std::string>& filesInUse,
                   const OpenFilesNow& open)
{
    // The in-use list is checked again at deletion time, since a file may have been opened for
    // recording after the scan.
    for (const std::string& p : filesInUse) {
        struct stat u;
        if (!p.empty() && ::stat(p.c_str(), &u) == 0 && u.st_dev == f.dev && u.st_ino == f.ino)
            return false;
    }
    const auto outcome = deleter.Delete({f.day + "/" + f.name, kRecordingMinAgeSeconds, f.dev, f.ino}, &open);
    // A file that is already gone counts as deleted too.
    return outcome == OwnFileDeleter::Outcome::Deleted || outcome == OwnFileDeleter::Outcome::Gone;
}

std::string PassText(const StoragePassResult& r)
{
    // When another run holds the folder, only that message is given.
    if (r.folderHeldElsewhere)
        return UiString("StorageRules", "另一个 Wardex 正在使用录像文件夹，本次存储规则不删除任何文件");
    std::string text;
    if (!r.deletedByAge.empty())
        text += UiText("StorageRules", "已按保留天数删除 %1 个录像；").arg(r.deletedByAge.size()).toStdString();
    if (!r.deletedByTotal.empty())
        text += UiText("StorageRules", "已按总容量上限删除 %1 个录像；").arg(r.deletedByTotal.size()).toStdString();
    if (r.failedDeletions > 0)
        text += UiText("StorageRules", "%1 个录像无法删除；").arg(r.failedDeletions).toStdString();
    if (r.keptInUse + r.keptRecent > 0)
        text += UiText("StorageRules", "超出限制但正在录制或刚写完（2 分钟内）而保留 %1 个录像；")
                    .arg(r.keptInUse + r.keptRecent)
                    .toStdString();
    return text + UsageText(r.usage);
}

}  // namespace

StoragePassResult RunStoragePass(const std::string& saveFolder, const std::vector<std::string>& filesInUse,
                                 const StorageLimits& limits, time_t now, const std::atomic<bool>* cancel)
{
    StoragePassResult r;
    // Only the holder of the folder deletes in it: a run of another profile that records there
    // keeps what it has.
    RecordFolderLock hold;
    // Without the lock, nothing is scanned or deleted; the result carries only the held flag and
    // its text.
    if (hold.Take(saveFolder) != RecordFolderLock::Result::Taken) {
        r.folderHeldElsewhere = true;
        r.statusText = PassText(r);
        return r;
    }
    OwnFileDeleter deleter(saveFolder);
    r.catalogued = deleter.CatalogueOlderFiles(cancel);
    OpenFilesNow open = OpenFilesNow::Take();
    auto openTaken = std::chrono::steady_clock::now();
    std::vector<StoredFile> files = ScanRecordings(saveFolder, filesInUse, now, deleter.OwnFiles(), &open);
    const StorageDecision d = DecideStorage(files, limits, LocalDayNumber(now));
    r.keptInUse = d.keptInUse;
    r.keptRecent = d.keptRecent;
    std::vector<bool> gone(files.size(), false);
    FolderFd save(OpenFolder(AT_FDCWD, saveFolder.c_str(), false));
    std::set<std::string> touchedDays;
    auto apply = [&](const std::vector<size_t>& which, std::vector<std::string>& deleted) {
        for (size_t i : which) {
            // Cancelling stops between files. Files not reached are neither deleted nor counted as
            // failed.
            if (cancel && cancel->load())
                return;
            // What is open is looked at again at least once a second.
            if (std::chrono::steady_clock::now() - openTaken > std::chrono::seconds(1)) {
                open = OpenFilesNow::Take();
                openTaken = std::chrono::steady_clock::now();
            }
            // When the save folder cannot be opened, every chosen file counts as a failed
            // deletion.
            if (save.get() >= 0 && DeleteIfStill(deleter, files[i], filesInUse, open)) {
                gone[i] = true;
                deleted.push_back(files[i].day + "/" + files[i].name);
                touchedDays.insert(files[i].day);
            } else {
                ++r.failedDeletions;
            }
        }
    };
    // Age deletions go first. The total rule's choices were already made on the scan, with the age
    // deletions left out of its total.
    apply(d.byAge, r.deletedByAge);
    apply(d.byTotal, r.deletedByTotal);
    // A day folder the pass emptied goes too (one that still holds anything stays).
    for (const std::string& day : touchedDays)
        ::unlinkat(save.get(), day.c_str(), AT_REMOVEDIR);
    std::vector<StoredFile> left;
    for (size_t i = 0; i < files.size(); ++i)
        if (!gone[i])
            left.push_back(files[i]);
    // Usage counts the scanned files that were not deleted, including those whose deletion failed.
    r.usage = MeasureUsage(left);
    r.statusText = PassText(r);
    return r;
}

StorageKeeper::~StorageKeeper()
{
    Stop();
}

bool StorageKeeper::Start(std::string saveFolder, std::vector<std::string> filesInUse, StorageLimits limits,
                          Done done)
{
    bool expected = false;
    // Only one pass runs at a time: while one runs, Start returns false and starts nothing.
    if (!m_running.compare_exchange_strong(expected, true))
        return false;
    std::lock_guard lock(m_mutex);
    // The previous pass's thread is joined before its std::thread is replaced; it clears m_running
    // just before it ends.
    if (m_thread.joinable())
        m_thread.join();
    m_cancel = false;
    try {
        // The thread uses this, so the keeper must outlive it; the destructor stops it and joins
        // it.
        m_thread = std::thread([this, folder = std::move(saveFolder), inUse = std::move(filesInUse), limits,
                                done = std::move(done)] {
            const StoragePassResult r = RunStoragePass(folder, inUse, limits, time(nullptr), &m_cancel);
            // A cancelled pass reports nothing.
            if (done && !m_cancel.load())
                done(r);
            m_running = false;
        });
    } catch (const std::system_error&) {
        // std::thread throws std::system_error when no thread can be made. The running flag is
        // cleared so that a later Start can try again.
        m_running = false;
        return false;
    }
    return true;
}

void StorageKeeper::Wait()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable())
        m_thread.join();
}

void StorageKeeper::Stop()
{
    // Cancel is set before the join, so the pass can end early at its next check.
    m_cancel = true;
    Wait();
}
