#include "engine/LowSpaceCleaner.h"

#include "media/OwnFileDeleter.h"
#include "platform/OpenFiles.h"
#include "platform/UiText.h"
#include "settings/RecordFolderLock.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

int OpenDir(int atFd, const char* name, bool noFollow)
{
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = ::openat(atFd, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Names in a directory (without "." and ".."); fd stays open and owned by the caller.
std::vector<std::string> ListDir(int fd)
{
    std::vector<std::string> names;
    int dupFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0)
        return names;
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return names;
    }
    ::rewinddir(dir);
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(std::move(n));
    }
    ::closedir(dir);
    return names;
}

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileId& o) const { return std::tie(dev, ino) < std::tie(o.dev, o.ino); }
};

struct Candidate {
    std::string day;
    std::string file;
    std::tuple<int, int, int, int, int, int, uint64_t, int> key;  // y m d h m s n copy
    FileId id;
};

class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string JoinFolders(const std::vector<std::string>& folders)
{
    const std::string separator = UiString("LowSpaceCleaner", "、");
    std::string out;
    for (const std::string& f : folders) {
        if (!out.empty())
            out += separator;
        out += f;
    }
    return out;
}

std::string StatusText(const CleanupResult& r)
{
    if (r.outcome == CleanupResult::NotLow)
        return {};
    if (r.folderHeldElsewhere)
        return UiString("LowSpaceCleaner", "磁盘空间不足，但录像文件夹由另一个 Wardex 使用，本程序不删除其中的文件");
    if (r.deletedFiles.empty()) {
        if (r.outcome == CleanupResult::Cancelled)
            return {};
        if (r.failedDeletions > 0)
            return UiString("LowSpaceCleaner", "磁盘空间不足，旧录像无法删除，请清理磁盘！");
        // Say which rule kept the recordings there are.
        if (r.keptInUse > 0 || r.keptRecent > 0)
            return UiText("LowSpaceCleaner", "磁盘空间不足：%1个录像正在录制，%2个录像刚写完（%3秒内，可能仍在被写入），按规则不删除；请清理磁盘！")
                .arg(r.keptInUse).arg(r.keptRecent).arg(kRecordingMinAgeSeconds).toStdString();
        return UiString("LowSpaceCleaner", "磁盘空间不足，且没有可删除的旧录像，请清理磁盘！");
    }
    std::vector<std::string> days;
    for (const std::string& f : r.deletedFiles) {
        std::string day = f.substr(0, f.find('/'));
        if (std::find(days.begin(), days.end(), day) == days.end())
            days.push_back(day);
    }
    QString text = UiText("LowSpaceCleaner", "磁盘空间不足，已删除最早的录像：%1个文件（%2）")
                       .arg(QString::number(r.deletedFiles.size()), QString::fromStdString(JoinFolders(days)));
    if (!r.removedFolders.empty())
        text += UiText("LowSpaceCleaner", "，已删除空文件夹：%1").arg(QString::fromStdString(JoinFolders(r.removedFolders)));
    if (r.outcome == CleanupResult::StillLow)
        text += UiText("LowSpaceCleaner", "。空间仍然不足，请清理磁盘！");
    return text.toStdString();
}

// The files of the run in progress, by identity and by resolved path, and the save folder's
// resolved path to compare them with; the catalogue of the program's own files and what any
// process has open.
struct InUse {
    std::set<FileId> ids;
    std::set<std::string> paths;
    std::filesystem::path saveCanon;
    std::set<std::string> own;
    OpenFilesNow open;
};

InUse InUseFiles(const std::string& saveFolder, const std::vector<std::string>& filesInUse)
{
    namespace fs = std::filesystem;
    InUse inUse;
    for (const std::string& p : filesInUse) {
        if (p.empty())
            continue;
        struct stat st;
        if (::stat(p.c_str(), &st) == 0)
            inUse.ids.insert({st.st_dev, st.st_ino});
        std::error_code ec;
        fs::path canon = fs::weakly_canonical(fs::path(p), ec);
        inUse.paths.insert(ec ? fs::path(p).lexically_normal().string() : canon.string());
    }
    std::error_code ec;
    inUse.saveCanon = fs::weakly_canonical(fs::path(saveFolder), ec);
    if (ec)
        inUse.saveCanon = fs::path(saveFolder).lexically_normal();
    return inUse;
}

// The recordings of one day folder that may go: regular files of the program's names and
// catalogue on the save folder's file system, neither in use (by the run or open anywhere) nor
// recent.
void CollectDay(int saveFd, dev_t saveDev, const std::string& day, const InUse& inUse,
                const std::function<bool(const struct stat&)>& isRecent, std::vector<Candidate>& out,
                CleanupResult& result)
{
    int y, mo, d;
    if (!ParseDayFolderName(day, y, mo, d))
        return;
    struct stat dst;
    if (::fstatat(saveFd, day.c_str(), &dst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(dst.st_mode) || dst.st_dev != saveDev)
        return;
    FdCloser dayFd(OpenDir(saveFd, day.c_str(), true));
    if (dayFd.get() < 0)
        return;
    for (const std::string& file : ListDir(dayFd.get())) {
        RecordingName name;
        if (!ParseRecordingName(file, name) || !inUse.own.count(day + "/" + file))
            continue;
        struct stat fst;
        if (::fstatat(dayFd.get(), file.c_str(), &fst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(fst.st_mode) ||
            fst.st_dev != saveDev)
            continue;
        if (inUse.ids.count({fst.st_dev, fst.st_ino}) || inUse.paths.count((inUse.saveCanon / day / file).string()) ||
            inUse.open.Holds(fst.st_dev, fst.st_ino)) {
            ++result.keptInUse;
            continue;
        }
        if (isRecent(fst)) {
            ++result.keptRecent;
            continue;
        }
        out.push_back({day, file, {y, mo, d, name.hour, name.minute, name.second, name.camera, name.copy},
                       {fst.st_dev, fst.st_ino}});
    }
}

// Every recording that may go, oldest first; what the rules keep is counted in result.
std::vector<Candidate> CollectCandidates(int saveFd, dev_t saveDev, const InUse& inUse,
                                         const std::function<bool(const struct stat&)>& isRecent,
                                         CleanupResult& result)
{
    std::vector<Candidate> candidates;
    for (const std::string& day : ListDir(saveFd))
        CollectDay(saveFd, saveDev, day, inUse, isRecent, candidates, result);
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.key, a.file) < std::tie(b.key, b.file);
    });
    return candidates;
}

}  // namespace

CleanupResult CleanupOldRecordings(const std::string& saveFolder, const std::vector<std::string>& filesInUse,
                                   float thresholdGiB, const DiskQuery& disk, const std::atomic<bool>* cancel,
                                   int minAgeSeconds)
{
    namespace fs = std::filesystem;
    CleanupResult result;
    auto finish = [&](CleanupResult::Outcome outcome) {
        result.outcome = outcome;
        result.statusText = StatusText(result);
        return result;
    };
    auto cancelled = [&] { return cancel && cancel->load(); };

    if (!IsFreeSpaceLow(saveFolder, thresholdGiB, disk))
        return finish(CleanupResult::NotLow);
    // Some file systems (btrfs, XFS) hand freed blocks back only some time after the unlink, so
    // statvfs alone would make us delete far more than needed. The blocks of the files deleted
    // here are therefore also counted on top of the space seen at the start, and the work stops
    // when either figure is above the threshold; what the estimate gets wrong the next check of
    // the engine timer puts right.
    DiskSpace startSpace;
    if (!disk.freeSpace(saveFolder, startSpace))
        return finish(CleanupResult::NotLow);
    uint64_t freedBytes = 0;
    auto stillLow = [&] {
        return IsFreeSpaceLow(saveFolder, thresholdGiB, disk) &&
               BytesToGiB(startSpace.availableBytes + freedBytes) <= thresholdGiB;
    };

    FdCloser save(OpenDir(AT_FDCWD, saveFolder.c_str(), false));
    struct stat saveSt;
    if (save.get() < 0 || ::fstat(save.get(), &saveSt) != 0)
        return finish(CleanupResult::NothingToDelete);
    // Only the holder of the folder deletes in it.
    RecordFolderLock hold;
    if (hold.Take(saveFolder) != RecordFolderLock::Result::Taken) {
        result.folderHeldElsewhere = true;
        return finish(CleanupResult::NothingToDelete);
    }
    OwnFileDeleter deleter(saveFolder);
    deleter.CatalogueOlderFiles(cancel);

    // The fine clock: a file system with fine-grained time stamps can stamp a file a little after
    // what the coarse clock behind time() says now.
    struct timespec nowTs{};
    ::clock_gettime(CLOCK_REALTIME, &nowTs);
    const time_t now = nowTs.tv_sec;
    auto isRecent = [&](const struct stat& st) { return st.st_mtime > now - minAgeSeconds; };
    InUse inUse = InUseFiles(saveFolder, filesInUse);
    inUse.own = deleter.OwnFiles();
    inUse.open = OpenFilesNow::Take();
    auto openTaken = std::chrono::steady_clock::now();
    const std::vector<Candidate> candidates = CollectCandidates(save.get(), saveSt.st_dev, inUse, isRecent, result);

    // How many candidates each day folder still holds, to know when it has been emptied.
    std::map<std::string, size_t> leftInDay;
    for (const Candidate& c : candidates)
        ++leftInDay[c.day];

    bool low = true;
    for (const Candidate& c : candidates) {
        if (cancelled())
            return finish(CleanupResult::Cancelled);
        low = stillLow();
        if (!low)
            break;
        --leftInDay[c.day];
        // What is open is looked at again at least once a second.
        if (std::chrono::steady_clock::now() - openTaken > std::chrono::seconds(1)) {
            inUse.open = OpenFilesNow::Take();
            openTaken = std::chrono::steady_clock::now();
        }
        uint64_t freed = 0;
        const OwnFileDeleter::Outcome outcome =
            deleter.Delete({c.day + "/" + c.file, minAgeSeconds, c.id.dev, c.id.ino}, &inUse.open, &freed);
        if (outcome == OwnFileDeleter::Outcome::Failed) {
            ++result.failedDeletions;
            continue;
        }
        if (outcome != OwnFileDeleter::Outcome::Deleted)
            continue;  // no longer the file found, or changed or opened meanwhile
        result.deletedFiles.push_back(c.day + "/" + c.file);
        freedBytes += freed;  // a file with other names frees nothing
        if (leftInDay[c.day] == 0 && ::unlinkat(save.get(), c.day.c_str(), AT_REMOVEDIR) == 0)
            result.removedFolders.push_back(c.day);
    }
    if (low)
        low = stillLow();
    if (!low)
        return finish(CleanupResult::Recovered);
    return finish(result.deletedFiles.empty() ? CleanupResult::NothingToDelete : CleanupResult::StillLow);
}

int LowSpaceProc(const LowSpaceJob& job, const std::atomic<bool>* cancel)
{
    // Each deleted recording took its events and its catalogue entry along.
    CleanupResult r = CleanupOldRecordings(job.saveFolder, job.filesInUse, job.thresholdGiB, job.disk, cancel);
    if (!r.statusText.empty() && job.report)
        job.report(r.statusText);
    return 0;
}

LowSpaceCleaner::~LowSpaceCleaner()
{
    Stop();
}

bool LowSpaceCleaner::Start(LowSpaceJob job)
{
    bool expected = false;
    if (!m_running.compare_exchange_strong(expected, true))
        return false;
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable())
        m_thread.join();  // the previous one has finished its work; this only collects it
    m_cancel = false;
    try {
        m_thread = std::thread([this, job = std::move(job)] {
            LowSpaceProc(job, &m_cancel);
            m_running = false;
        });
    } catch (const std::system_error&) {
        m_running = false;
        return false;
    }
    return true;
}

void LowSpaceCleaner::Wait()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable())
        m_thread.join();
}

void LowSpaceCleaner::Stop()
{
    m_cancel = true;
    Wait();
}

LowSpaceCleaner& LowSpaceCleaner::Instance()
{
    static LowSpaceCleaner cleaner;
    return cleaner;
}
