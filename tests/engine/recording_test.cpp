// Recordings when the storage fails: a full disk, a folder that is missing, deleted or cannot be
// written, and threads that cannot be started.
#include "EngineTestHost.h"
#include "engine/FreeSpace.h"
#include "settings/RecordFolder.h"
#include "platform/ThreadStart.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The exact recording notice each cell must carry while its camera waits on a full disk; the
// status line instead starts with this text followed by a full-width colon and more.
const QString kNoRoom = QStringLiteral("磁盘空间不足，录像无法写入");
// The folder notice a cell shows when the run records into the default folder because the chosen
// one cannot be used.
const QString kFallback = QStringLiteral("录像文件夹不可用，本次录像保存到默认文件夹");

// A clean profile whose chosen folder is `folder` (stored and cached), with n demo cameras.
void Prepare(int demoCameras, const std::string& folder, int fps = 8)
{
    // A fresh home comes before Load, so the settings start from an empty profile and nothing
    // leaks in from the previous test.
    testenv::FreshHome();
    // The count must be in the environment before Load reads it; overwrite is 1 so a value left by
    // an earlier test is replaced.
    setenv("WARDEX_DEMO_CAMERAS", std::to_string(demoCameras).c_str(), 1);
    theSettings.Load();
    // Both the stored value and the cached field are set, because the fallback tests check that
    // GetString("main", "savepath") and savepath still hold the chosen folder after a run has
    // recorded elsewhere.
    theSettings.SetSavePath(folder);
    theSettings.savepath = folder;
    theSettings.fps = fps;
    theSettings.ssdevdlg = 0;
    theSettings.rinterval = 0;
}

// Entry k has device index k, a 640x480 size and the name "camera k", so Devices(2) opens demo
// cameras 0 and 1.
DeviceList Devices(int n)
{
    DeviceList list;
    for (int i = 0; i < n; ++i)
        list.push_back(DeviceEntry{i, 640, 480, "camera " + std::to_string(i)});
    return list;
}

// Recursive, so recordings inside day folders are found too. The error_code overloads keep a
// missing or unreadable folder from throwing: the loop stops at the first error and returns what
// it has, which is an empty set for a folder that does not exist.
std::set<std::string> AvisIn(const std::string& folder)
{
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".avi")
            out.insert(it->path().string());
    return out;
}

// Null while the preview cells do not exist or when k is past their end.
CPreviewCell* Cell(size_t k) { return g_previewCells && k < g_previewCells->size() ? (*g_previewCells)[k] : nullptr; }

// An empty channel list counts as false, so a wait built on this cannot succeed before the run has
// made its channels.
bool AllChannels(const std::function<bool(CameraChannel*)>& pred)
{
    if (g_channels.empty())
        return false;
    for (CameraChannel* ch : g_channels)
        if (!pred(ch))
            return false;
    return true;
}

// Removes, at scope end, what the tests recorded into the default recording folder.
class DefaultFolderGuard {
public:
    // The snapshot is taken at construction, so the destructor removes only the recordings added
    // during the test and leaves older ones alone.
    DefaultFolderGuard() : m_folder(GetDefaultRecordFolder()), m_before(AvisIn(m_folder)) {}
    ~DefaultFolderGuard()
    {
        for (const std::string& f : AvisIn(m_folder)) {
            if (m_before.count(f))
                continue;
            std::error_code ec;
            fs::remove(f, ec);
            // Removing a directory succeeds only when it is empty, and the error_code swallows the
            // failure, so a day folder that still holds older recordings stays.
            fs::remove(fs::path(f).parent_path(), ec);  // the day folder, when it is empty now
        }
    }
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    std::set<std::string> m_before;
};

// Resets both fault hooks at scope end, even when an ASSERT returns early, so a later test never
// inherits an injected fault.
struct Hooks {
    ~Hooks()
    {
        AviWriter::SetFileFaultHook(nullptr);
        SetThreadStartFault(nullptr);
    }
};

uint64_t Available(const std::string& path)
{
    struct statvfs sv;
    // Bytes free to an unprivileged user: 2048 available blocks of 4096 bytes give 8 MiB. A
    // failing statvfs gives 0.
    return ::statvfs(path.c_str(), &sv) == 0 ? static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize : 0;
}

// A file that takes all but `leave` bytes of the file system that holds folder.
void FillUp(const std::string& file, uint64_t leave)
{
    // Writes 64 KiB blocks while done + 65536 + leave still fits in avail. With 8 MiB available
    // and leave at 3 MiB, that is 80 blocks (5 MiB), leaving 3 MiB less the file's own metadata.
    uint64_t avail = Available(fs::path(file).parent_path().string());
    std::ofstream out(file, std::ios::binary);
    std::string block(65536, 'x');
    for (uint64_t done = 0; done + block.size() + leave <= avail; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

void ExpectEveryFilePlays(const std::set<std::string>& files)
{
    for (const std::string& f : files) {
        // Every file is checked and reported with its own problem text; the loop does not stop at
        // the first failure.
        std::string problem;
        EXPECT_TRUE(testenv::AviPlaysWhole(f, nullptr, &problem)) << f << ": " << problem;
    }
}

}  // namespace

TEST(Recording, FullDiskIsShownAndRecordingResumesIntoANewFile)
{
    // Declared before the host so it is destroyed after it: the hooks are reset only once the
    // host's run is gone.
    Hooks hooks;
    const std::string folder = testenv::MakeTempDir("full") + "/";
    Prepare(2, folder, 25);
    std::atomic<bool> full{false};
    // Faults only the Reserve operation, and only while full is set; 0 means no fault. The atomic
    // lets the test flip the disk state while the writer threads call the hook.
    AviWriter::SetFileFaultHook([&](const std::string&, AviWriter::FileOp op) {
        return full && op == AviWriter::FileOp::Reserve ? ENOSPC : 0;
    });
    EngineTestHost host;
    host.StartMonitoring(Devices(2));
    ASSERT_TRUE(host.WaitRecording());
    // The names of the files open before the fault, used to show they are finalised and later
    // replaced by new files.
    std::vector<std::string> first;
    for (CameraChannel* ch : g_channels)
        first.push_back(ch->CurrentFileName());

    full = true;
    // The worker sets the state just before it tells the cell: wait for both.
    ASSERT_TRUE(testenv::WaitFor([] {
        return AllChannels([](CameraChannel* ch) { return ch->recordState == CameraChannel::RecordWaiting; })
            && !Cell(0)->GetNotice(CPreviewCell::NoticeRecording).isEmpty()
            && !Cell(1)->GetNotice(CPreviewCell::NoticeRecording).isEmpty();
    }, 60000));
    for (size_t k = 0; k < 2; ++k)
        EXPECT_EQ(Cell(k)->GetNotice(CPreviewCell::NoticeRecording), kNoRoom) << k;
    testenv::Pump(50);
    EXPECT_TRUE(host.status->GetText(1).startsWith(kNoRoom + "：")) << host.status->GetText(1).toStdString();
    // The files up to the fault are finalised at once, while the cameras go on.
    ExpectEveryFilePlays({first.begin(), first.end()});
    // A rising loop count shows the cameras keep running while recording waits, and an unchanged
    // set of files shows the retries create none.
    const int64_t loops = g_channels[0]->loops.load();
    testenv::Pump(2500);  // a retry or two while the disk is still full leaves nothing behind
    EXPECT_GT(g_channels[0]->loops.load(), loops);
    EXPECT_EQ(AvisIn(folder), std::set<std::string>(first.begin(), first.end()));

    // Frame counts at the moment the disk frees up; the wait needs each channel to write past its
    // own count.
    std::vector<int64_t> written;
    for (CameraChannel* ch : g_channels)
        written.push_back(ch->framesWritten.load());
    full = false;
    ASSERT_TRUE(testenv::WaitFor([&] {
        for (size_t k = 0; k < g_channels.size(); ++k)
            if (g_channels[k]->recordState != CameraChannel::Recording || g_channels[k]->framesWritten <= written[k])
                return false;
        return true;
    }, 60000));
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_NE(g_channels[k]->CurrentFileName(), first[k]);
        // The new file goes into the same day folder as the one before the fault.
        EXPECT_EQ(fs::path(g_channels[k]->CurrentFileName()).parent_path(), fs::path(first[k]).parent_path());
        EXPECT_TRUE(Cell(k)->GetNotice(CPreviewCell::NoticeRecording).isEmpty()) << k;
    }
    testenv::Pump(50);
    EXPECT_TRUE(host.status->GetText(1).startsWith(QStringLiteral("录像已恢复，保存到："))) << host.status->GetText(1).toStdString();
    ASSERT_TRUE(host.StopAndWait());
    const std::set<std::string> files = AvisIn(folder);
    // Four files: one per camera before the fault and one per camera after it.
    EXPECT_EQ(files.size(), 4u);
    ExpectEveryFilePlays(files);
}

TEST(Recording, RealSmallDiskFillsUpAndRecordingComesBackWithRoom)
{
    // An 8 MiB file system; when it cannot be mounted the test is skipped with the reason.
    testenv::SmallDisk disk(8 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    const std::string folder = disk.Path() + "/";
    Prepare(2, folder, 25);
    // 3 MiB are left free, so recording starts and then runs out of room.
    FillUp(folder + "filler", 3 << 20);  // room for the start, not for long
    EXPECT_TRUE(IsFreeSpaceLow(folder, kLowSpaceThresholdGiB));  // a RAM disk is watched too
    EngineTestHost host;
    host.StartMonitoring(Devices(2));
    ASSERT_TRUE(testenv::WaitFor([] {
        return AllChannels([](CameraChannel* ch) { return ch->recordState == CameraChannel::RecordWaiting; })
            && !Cell(0)->GetNotice(CPreviewCell::NoticeRecording).isEmpty()
            && !Cell(1)->GetNotice(CPreviewCell::NoticeRecording).isEmpty();
    }, 120000));
    for (size_t k = 0; k < 2; ++k)
        EXPECT_EQ(Cell(k)->GetNotice(CPreviewCell::NoticeRecording), kNoRoom) << k;
    const std::set<std::string> full = AvisIn(folder);
    ExpectEveryFilePlays(full);

    std::vector<int64_t> written;
    for (CameraChannel* ch : g_channels)
        written.push_back(ch->framesWritten.load());
    fs::remove(folder + "filler");
    ASSERT_TRUE(testenv::WaitFor([&] {
        for (size_t k = 0; k < g_channels.size(); ++k)
            if (g_channels[k]->recordState != CameraChannel::Recording || g_channels[k]->framesWritten <= written[k] + 5)
                return false;
        return true;
    }, 60000));
    for (size_t k = 0; k < 2; ++k)
        EXPECT_TRUE(Cell(k)->GetNotice(CPreviewCell::NoticeRecording).isEmpty()) << k;
    ASSERT_TRUE(host.StopAndWait());
    const std::set<std::string> files = AvisIn(folder);
    // Resuming opens new files, so there are more recordings than when the disk was full.
    EXPECT_GT(files.size(), full.size());
    ExpectEveryFilePlays(files);
}

TEST(Recording, MissingFolderRecordsIntoTheDefaultOneForThisRunOnly)
{
    // Constructed before the host, so its snapshot is taken before anything is recorded into the
    // default folder.
    DefaultFolderGuard defaults;
    const std::string usb = testenv::MakeTempDir("media") + "/usb/rec/";
    Prepare(1, usb);
    EngineTestHost host;
    host.StartMonitoring(Devices(1));
    // The folder this run actually records into, which differs from the stored choice.
    EXPECT_EQ(host.m_strSaveFolder, defaults.Folder());
    // The choice stays: the disk may only be unplugged for a while.
    EXPECT_EQ(theSettings.savepath, usb);
    EXPECT_EQ(theSettings.GetString("main", "savepath"), usb);
    const QString status = host.status->GetText(1);
    EXPECT_TRUE(status.startsWith(QStringLiteral("录像文件夹不可用（") + QString::fromStdString(usb))) << status.toStdString();
    EXPECT_TRUE(status.endsWith(QStringLiteral("本次录像保存到：") + QString::fromStdString(defaults.Folder())));
    EXPECT_EQ(Cell(0)->GetNotice(CPreviewCell::NoticeFolder), kFallback);
    ASSERT_TRUE(host.WaitRecording());
    const std::string file = g_channels[0]->CurrentFileName();
    // rfind with position 0 checks that the path starts with the default folder.
    EXPECT_EQ(file.rfind(defaults.Folder(), 0), 0u) << file;
    ASSERT_TRUE(host.StopAndWait());
    EXPECT_EQ(host.status->GetText(1), QStringLiteral("录像文件保存在：") + QString::fromStdString(defaults.Folder()));
    ExpectEveryFilePlays({file});

    // The disk is back: the next run records where the user chose.
    fs::create_directories(usb);
    host.StartMonitoring(Devices(1));
    EXPECT_EQ(host.m_strSaveFolder, usb);
    EXPECT_TRUE(Cell(0)->GetNotice(CPreviewCell::NoticeFolder).isEmpty());
    ASSERT_TRUE(host.WaitRecording());
    EXPECT_EQ(g_channels[0]->CurrentFileName().rfind(usb, 0), 0u);
    ASSERT_TRUE(host.StopAndWait());
    // Exactly one recording, from the second run; the first run wrote only to the default folder.
    EXPECT_EQ(AvisIn(usb).size(), 1u);
}

TEST(Recording, FolderDeletedDuringTheRunIsMadeAgain)
{
    const std::string folder = testenv::MakeTempDir("deleted") + "/rec/";
    fs::create_directories(folder);
    Prepare(1, folder, 25);
    EngineTestHost host;
    host.StartMonitoring(Devices(1));
    ASSERT_TRUE(host.WaitRecording());
    const std::string first = g_channels[0]->CurrentFileName();
    const int64_t written = g_channels[0]->framesWritten.load();
    // The whole folder goes, day folder included, while the camera is recording into it.
    fs::remove_all(folder);
    ASSERT_TRUE(testenv::WaitFor([&] {
        CameraChannel* ch = g_channels[0];
        const std::string now = ch->CurrentFileName();
        // The wait needs a new file name, the recording state, more than 10 frames past the count
        // taken before the deletion, and the file itself on disk.
        return now != first && ch->recordState == CameraChannel::Recording && ch->framesWritten > written + 10 &&
               fs::exists(now);
    }, 60000));
    const std::string again = g_channels[0]->CurrentFileName();
    EXPECT_EQ(fs::path(again).parent_path(), fs::path(first).parent_path());  // same day folder, made anew
    ASSERT_TRUE(host.StopAndWait());
    ExpectEveryFilePlays({again});
}

TEST(Recording, FolderThatCannotBeWrittenFallsBackVisibly)
{
    DefaultFolderGuard defaults;
    struct Case {
        std::string name;
        std::string folder;
    };
    std::vector<Case> cases;
    const std::string base = testenv::MakeTempDir("unwritable");
    // A plain file in the folder's place, so no folder can be created at that path.
    std::ofstream(base + "/plain-file") << "not a folder";
    cases.push_back({"a file of that name", base + "/plain-file"});
    if (geteuid() != 0) {  // root may write anywhere
        fs::create_directories(base + "/locked");
        // Owner read and exec without write: the folder can be listed but nothing can be created
        // in it.
        fs::permissions(base + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({"no permission", base + "/locked/"});
    }
    // A read-only file system, used only when it can be mounted.
    testenv::SmallDisk readOnly(1 << 20, true);
    if (readOnly.Mounted())
        cases.push_back({"read-only file system", readOnly.Path() + "/"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh profile whose chosen folder is the case's own.
        Prepare(1, c.folder);
        EngineTestHost host;
        host.StartMonitoring(Devices(1));
        EXPECT_EQ(host.m_strSaveFolder, defaults.Folder());
        EXPECT_EQ(theSettings.GetString("main", "savepath"), c.folder);
        EXPECT_TRUE(host.status->GetText(1).startsWith(QStringLiteral("录像文件夹不可用（")));
        EXPECT_EQ(Cell(0)->GetNotice(CPreviewCell::NoticeFolder), kFallback);
        ASSERT_TRUE(host.WaitRecording());
        EXPECT_EQ(g_channels[0]->CurrentFileName().rfind(defaults.Folder(), 0), 0u);
        ASSERT_TRUE(host.StopAndWait());
    }
}

TEST(Recording, ThreadsThatCannotStart)
{
    Hooks hooks;
    const std::string folder = testenv::MakeTempDir("threads") + "/";
    Prepare(2, folder);
    EngineTestHost host;

    // The launcher cannot start: nothing of the run stays, the program is idle and says so.
    SetThreadStartFault([] { return true; });
    host.StartMonitoring(Devices(2));
    EXPECT_EQ(host.m_bIdle, 1);
    EXPECT_FALSE(host.LauncherRunning());
    EXPECT_TRUE(host.startEnabled);
    EXPECT_FALSE(host.timerOn);
    EXPECT_TRUE(g_channels.empty());
    EXPECT_EQ(g_previewCells, nullptr);
    EXPECT_EQ(host.status->GetText(0), "监控录像已停止");
    EXPECT_EQ(host.status->GetText(1), "无法启动监控线程（系统不允许再创建线程），监控录像未开始");

    // The first worker to start cannot: its camera is one that did not open; the other runs. The
    // cameras open at once, each on a thread of its own (2 and 3 after the launcher), so the
    // first worker is the fourth thread, of whichever camera opened first.
    std::atomic<int> starts{0};
    SetThreadStartFault([&] { return ++starts == 4; });
    host.StartMonitoring(Devices(2));
    EXPECT_EQ(host.m_bIdle, 0);
    ASSERT_TRUE(testenv::WaitFor([&] {
        return g_channels[0]->framesWritten.load() > 0 || g_channels[1]->framesWritten.load() > 0;
    }, 60000));
    // Whichever channel wrote frames is the running one and the other is the failed one: if
    // channel 0 wrote, failed is 1 and running is 0.
    const size_t failed = g_channels[0]->framesWritten.load() > 0 ? 1 : 0;
    const size_t running = 1 - failed;
    ASSERT_TRUE(testenv::WaitFor([&] { return Cell(failed)->GetWindowText().contains("设备打开失败：0x8007001f"); }));
    EXPECT_EQ(g_channels[failed]->sourceKind, CameraChannel::SourceNone);
    EXPECT_EQ(g_channels[failed]->framesWritten.load(), 0);
    // Only the camera that records counts as recording.
    EXPECT_EQ(g_channels[failed]->recordState.load(), CameraChannel::RecordNone);
    EXPECT_EQ(g_channels[running]->recordState.load(), CameraChannel::Recording);
    ASSERT_TRUE(host.StopAndWait());
    // The end of the run is reported exactly once, even though one camera never had a worker.
    EXPECT_EQ(host.finalReports, 1);
    // The camera without a worker left no file; the other one's plays.
    const std::set<std::string> files = AvisIn(folder);
    ASSERT_EQ(files.size(), 1u);
    // Camera numbers in file names are one-based, so running index 0 must give a name ending in "
    // #1.avi".
    EXPECT_NE(files.begin()->find(" #" + std::to_string(running + 1) + ".avi"), std::string::npos);
    ExpectEveryFilePlays(files);
}
