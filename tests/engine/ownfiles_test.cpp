// The program deletes only its own files: what its catalogue holds (or what an older version
// demonstrably wrote, catalogued once), never a file any process has open, nothing at all in a
// folder another process holds, and each deleted recording with its events. A taken name gets a
// copy number in the same second.
#include "engine/CameraChannel.h"
#include "engine/LowSpaceCleaner.h"
#include "engine/MonitorEngine.h"
#include "engine/StorageRules.h"
#include "media/AviWriter.h"
#include "media/EventStore.h"
#include "media/OlderOwnFiles.h"
#include "media/OwnFileCatalogue.h"
#include "media/OwnFileDeleter.h"
#include "settings/RecordFolderLock.h"
#include "support/TestEnv.h"

#include <QProcess>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string C = "\xEF\xBC\x9A";  // full-width colon
const std::string kOldDay = "2020-01-02";
constexpr time_t k2020 = 1577960000;  // 2020-01-02

std::string Rec(const char* hh, const char* mm, const char* ss, const std::string& rest)
{
    return std::string(hh) + C + mm + C + ss + " #" + rest;
}

// MakeOld sets both the access and the modification time to k2020, so every rule that goes by a
// file's age sees the decoy as old enough to go; an ASSERT here only leaves this helper, and the
// caller's test is still marked failed.
void MakeOld(const fs::path& p)
{
    struct timespec times[2] = {{k2020, 0}, {k2020, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

void WriteText(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    // Writing in binary keeps the text byte for byte, so LooksLikeOwnRecording judges exactly the
    // bytes given, such as the "RIFF....AVI LIST" decoy below.
    std::ofstream(p, std::ios::binary) << text;
}

// An AVI as the program's recorder writes it (AviWriter, XVID).
void WriteOwnAvi(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    AviWriter w;
    // The frames below are 120 rows by 160 columns, matching the 160 and 120 given here; ten
    // frames of different colours give the file real pictures for the content checks to read.
    ASSERT_TRUE(w.Open(p.string(), AviWriter::FourccOf("XVID"), 10, 160, 120));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(w.Write(cv::Mat(120, 160, CV_8UC3, cv::Scalar(20 * i, 90, 90))));
    // The writer is closed before anything reads the file, so the AVI is complete when judged.
    w.Close();
}

// A file made by ffmpeg from a test pattern: extra arguments before the output name.
void WriteWithFfmpeg(const fs::path& p, const QStringList& extra)
{
    fs::create_directories(p.parent_path());
    QProcess ff;
    // The input is a one-second lavfi test pattern at 160x120; "-y" overwrites an existing output
    // and "-v error" keeps standard error to real errors, which the exit-code check prints.
    QStringList args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1"};
    // The extra arguments go between the pattern input and the output name, so they can add a
    // second input (the sine sound of OtherAviWithSound) as well as set the codec and metadata.
    ff.start("ffmpeg", args + extra + QStringList{QString::fromStdString(p.string())});
    ASSERT_TRUE(ff.waitForFinished(60000));
    ASSERT_EQ(ff.exitCode(), 0) << ff.readAllStandardError().toStdString();
}

// A child process that holds the folder's lock, as another Wardex recording there does.
int HoldFolderInChild(const std::string& folder)
{
    // The pipe lets the parent wait until the child reports whether it holds the lock; without it
    // the storage pass could run before the lock is taken and the test would not show it backing
    // off.
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    // Buffered stdio output is flushed before fork so the child does not write the same buffered
    // text a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open((folder + "/" + RecordFolderLock::kFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // The child answers 'y' only when both the open and the non-blocking exclusive flock
        // succeeded; any failure answers 'n'.
        const char c = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        // The child never leaves on its own: it sleeps in pause and keeps the lock until EndChild
        // ends it.
        for (;;)
            pause();
    }
    char c = 0;
    // A short read, as when the child died first, leaves c at 0 and so counts as failure.
    if (pid > 0 && read(ready[0], &c, 1) != 1)
        c = 0;
    close(ready[0]);
    close(ready[1]);
    // A child that did not get the lock is ended and -1 returned; when fork itself failed, pid is
    // already -1 and is returned as is.
    if (pid > 0 && c != 'y') {
        testenv::EndChild(pid);
        return -1;
    }
    return pid;
}

enum class Made { Text, OwnAvi, OwnMkv, OtherMkv, OtherAviWithSound, Jpeg };

struct Decoy {
    const char* what;
    std::string file;  // below the folder
    Made made;
    bool catalogued;  // entered in the catalogue by the test (the program made it)
    bool heldOpen;    // a child process holds it open (read only)
    bool deleted;     // by the rules and the cleaner
};

// Exactly four decoys have deleted true (the older AVI, the older .mkv, the catalogued recording
// and its copy-numbered twin), which the counts of 4 in the tests match; the catalogued file held
// open is the one keptInUse counts.
std::vector<Decoy> Decoys()
{
    const std::string d = kOldDay + "/";
    return {
        {"text named like a recording", d + Rec("10", "00", "00", "1.avi"), Made::Text, false, false, false},
        {"camera #7 that never was", d + Rec("10", "00", "01", "7.avi"), Made::Text, false, false, false},
        {"an older version's AVI, not catalogued", d + Rec("10", "00", "02", "1.avi"), Made::OwnAvi, false, false, true},
        {"an older version's copy (.mkv), not catalogued", d + Rec("10", "00", "03", "2.mkv"), Made::OwnMkv, false,
         false, true},
        {"another program's .mkv", d + Rec("10", "00", "04", "2.mkv"), Made::OtherMkv, false, false, false},
        {"another program's AVI with sound", d + Rec("10", "00", "05", "1.avi"), Made::OtherAviWithSound, false, false,
         false},
        {"a catalogued recording", d + Rec("10", "00", "06", "1.avi"), Made::Text, true, false, true},
        {"a catalogued copy-numbered recording", d + Rec("10", "00", "06", "1 (2).avi"), Made::Text, true, false, true},
        {"a catalogued recording held open elsewhere", d + Rec("10", "00", "07", "1.avi"), Made::Text, true, true,
         false},
        {"another program's file", d + "notes.txt", Made::Text, false, false, false},
        {"another program's AVI", d + "clip.avi", Made::OwnAvi, false, false, false},
        {"a photo of the program", "[20200102100000]#1.jpg", Made::Jpeg, true, false, false},
        {"an older version's photo", "[20200102100001]#1.jpg", Made::Jpeg, false, false, false},
        {"text named like a photo", "[20200102100002]#1.jpg", Made::Text, false, false, false},
    };
}

class OwnFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trailing slash lets folder + d.file form every decoy's path.
        folder = testenv::MakeTempDir("own") + "/";
        auto store = EventStore::Open(folder);
        ASSERT_TRUE(store);
        for (const Decoy& d : Decoys()) {
            const fs::path p = folder + d.file;
            switch (d.made) {
            case Made::Text: WriteText(p, std::string("not a video ") + d.what); break;
            case Made::OwnAvi: WriteOwnAvi(p); break;
            case Made::OwnMkv:
                WriteWithFfmpeg(p, {"-c:v", "mjpeg", "-metadata", "WARDEX_CAMERA=2", "-metadata",
                                    "WARDEX_FIRST_PICTURE_MS=1577959200000"});
                break;
            case Made::OtherMkv: WriteWithFfmpeg(p, {"-c:v", "mjpeg"}); break;
            case Made::OtherAviWithSound:
                WriteWithFfmpeg(p, {"-f", "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "pcm_s16le"});
                break;
            case Made::Jpeg: ASSERT_TRUE(cv::imwrite(p.string(), cv::Mat(60, 80, CV_8UC3, cv::Scalar(1, 2, 3)))); break;
            }
            // The age is set only after the content is written, since writing stamps the file with
            // the current time.
            MakeOld(p);
            // Only the catalogued decoys are entered here; the older version's files are left for
            // the pass to find by their content.
            if (d.catalogued)
                ASSERT_TRUE(store->EnterFile(d.file));
            if (d.heldOpen) {
                // HoldOpenInChild's result is a child's pid, checked positive and kept so TearDown
                // can end it.
                holders.push_back(testenv::HoldOpenInChild(p.string(), O_RDONLY));
                ASSERT_GT(holders.back(), 0);
            }
            // Every recording-named file has an event pointing at it.
            EventRecord e;
            e.camera = 1;
            e.startMs = 1577959200000;
            e.recording = d.file;
            e.thumbnail = {0xFF, 0xD8, 0xFF, 0xD9};
            // Add must return a positive value; every decoy, recording or not, gets one event
            // naming its file.
            ASSERT_GT(store->Add(e), 0);
        }
    }
    void TearDown() override
    {
        // Ending the holders releases the held-open file, so no child outlives the test.
        for (int h : holders)
            testenv::EndChild(h);
    }

    // The store is opened afresh so the checks see what the pass left on disk; for each decoy, a
    // missing file and missing events must both match deleted, and a deleted file must also have
    // left the catalogue; rule names the caller in each message.
    void ExpectOnlyTheOwnOldOnesGone(const char* rule)
    {
        const auto store = EventStore::Open(folder);
        std::set<std::string> withEvents;
        // The range 0 to INT64_MAX takes every event in the store.
        for (const EventRecord& e : store->Between(0, INT64_MAX))
            withEvents.insert(e.recording);
        for (const Decoy& d : Decoys()) {
            EXPECT_EQ(!fs::exists(folder + d.file), d.deleted) << rule << ": " << d.what;
            // A recording goes with its events; what stays keeps them.
            EXPECT_EQ(!withEvents.count(d.file), d.deleted) << rule << ": events of " << d.what;
            if (d.deleted)
                EXPECT_FALSE(store->IsOwnFile(d.file)) << rule << ": " << d.what;
        }
    }

    std::string folder;
    std::vector<int> holders;
};

DiskQuery NoRoom()
{
    DiskQuery q;
    // The query always reports success with zero bytes available and free, so the cleaner sees the
    // disk as low throughout and deletes all it may.
    q.freeSpace = [](const std::string&, DiskSpace& s) {
        s.availableBytes = 0;
        s.freeBytes = 0;
        return true;
    };
    return q;
}

}  // namespace

TEST_F(OwnFiles, StorageRuleDeletesOnlyTheProgramsOwnRecordings)
{
    // The pass runs at the current time, so every decoy aged to k2020 is old.
    const StoragePassResult r = RunStoragePass(folder, {}, {1, 0}, time(nullptr));
    EXPECT_FALSE(r.folderHeldElsewhere);
    EXPECT_EQ(r.catalogued, 3);  // the older version's AVI, its copy and its photo
    EXPECT_EQ(r.deletedByAge.size(), 4u) << r.statusText;
    EXPECT_EQ(r.keptInUse, 1);  // the file held open
    ExpectOnlyTheOwnOldOnesGone("days");
    // The older version's photo is catalogued (the player may delete it), not deleted by a rule.
    EXPECT_TRUE(EventStore::Open(folder)->IsOwnFile("[20200102100001]#1.jpg"));
}

TEST_F(OwnFiles, LowSpaceCleanerDeletesOnlyTheProgramsOwnRecordings)
{
    const CleanupResult r = CleanupOldRecordings(folder, {}, 0.3f, NoRoom());
    // StillLow follows from NoRoom: the space never grows, however many files go.
    EXPECT_EQ(r.outcome, CleanupResult::StillLow);
    EXPECT_EQ(r.deletedFiles.size(), 4u) << r.statusText;
    EXPECT_EQ(r.keptInUse, 1);
    ExpectOnlyTheOwnOldOnesGone("low space");
}

TEST_F(OwnFiles, NothingIsTouchedInAFolderAnotherProcessHolds)
{
    const int holder = HoldFolderInChild(folder);
    // Without a live holder the test could not show the passes backing off, so it stops here.
    ASSERT_GT(holder, 0);
    const StoragePassResult r = RunStoragePass(folder, {}, {1, 1}, time(nullptr));
    EXPECT_TRUE(r.folderHeldElsewhere);
    EXPECT_NE(r.statusText.find("另一个 Wardex"), std::string::npos) << r.statusText;
    const CleanupResult c = CleanupOldRecordings(folder, {}, 0.3f, NoRoom());
    EXPECT_TRUE(c.folderHeldElsewhere);
    EXPECT_TRUE(c.deletedFiles.empty());
    for (const Decoy& d : Decoys())
        EXPECT_TRUE(fs::exists(folder + d.file)) << d.what;
    // Not even catalogued: the older version's files are that holder's business.
    EXPECT_FALSE(EventStore::Open(folder)->IsOwnFile(kOldDay + "/" + Rec("10", "00", "02", "1.avi")));
    // The lock is an flock on a descriptor of the child, so ending the child releases it.
    testenv::EndChild(holder);

    // Once it is gone, the rules apply here again.
    EXPECT_EQ(RunStoragePass(folder, {}, {1, 0}, time(nullptr)).deletedByAge.size(), 4u);
}

TEST_F(OwnFiles, TheDeleterSaysWhyAFileStays)
{
    OwnFileDeleter deleter(folder);
    ASSERT_TRUE(deleter.Ready());
    using O = OwnFileDeleter::Outcome;
    const std::string d = kOldDay + "/";
    struct Case {
        std::string file;
        int minAge;
        O outcome;
    } cases[] = {
        {d + Rec("10", "00", "00", "1.avi"), 0, O::NotOwn},
        {d + Rec("10", "00", "07", "1.avi"), 0, O::Open},
        {d + Rec("10", "00", "06", "1.avi"), 0, O::Deleted},
        {d + Rec("10", "00", "06", "1.avi"), 0, O::NotOwn},  // its entry went with it
        {"[20200102100000]#1.jpg", 0, O::Deleted},
    };
    // The cases run in order and depend on it: the fourth repeats the third after its deletion,
    // and NotOwn there shows that the catalogue entry went with the file.
    for (const Case& c : cases)
        EXPECT_EQ(deleter.Delete({c.file, c.minAge}), c.outcome) << c.file;

    // Just written: kept while it is younger than the age asked for.
    const std::string fresh = d + Rec("11", "00", "00", "1.avi");
    // The fresh file's modification time is now, so with kRecordingMinAgeSeconds asked for it is
    // still too young.
    WriteText(folder + fresh, "fresh");
    ASSERT_TRUE(EventStore::Open(folder)->EnterFile(fresh));
    EXPECT_EQ(deleter.Delete({fresh, kRecordingMinAgeSeconds}), O::Recent);
    // Gone by other means: its entry and events go all the same.
    fs::remove(folder + fresh);
    EXPECT_EQ(deleter.Delete({fresh}), O::Gone);
    EXPECT_FALSE(deleter.IsOwn(fresh));
    // A link in a catalogued name is no file of the folder.
    const std::string link = d + Rec("12", "00", "00", "1.avi");
    // The link points at another program's file; Changed with its target still there shows the
    // deleter does not follow a catalogued link.
    fs::create_symlink(folder + d + "notes.txt", folder + link);
    ASSERT_TRUE(EventStore::Open(folder)->EnterFile(link));
    EXPECT_EQ(deleter.Delete({link}), O::Changed);
    EXPECT_TRUE(fs::exists(folder + d + "notes.txt"));
}

TEST(OwnFileNames, FilesAreFoundInTheirFolder)
{
    struct Case {
        std::string path, folder, file;
        bool ok;
    } cases[] = {
        {"/r/2020-01-02/" + Rec("10", "00", "00", "1.avi"), "/r/", "2020-01-02/" + Rec("10", "00", "00", "1.avi"), true},
        {"/r/2020-01-02/" + Rec("10", "00", "00", "1 (2).mkv"), "/r/", "2020-01-02/" + Rec("10", "00", "00", "1 (2).mkv"), true},
        {"/r/[20200102100000]#3.jpg", "/r/", "[20200102100000]#3.jpg", true},
        {"/r/2020-02-30/" + Rec("10", "00", "00", "1.avi"), "", "", false},
        {"/r/" + Rec("10", "00", "00", "1.avi"), "", "", false},
        {"/r/2020-01-02/notes.txt", "", "", false},
        {"old.exe", "", "", false},
    };
    // SplitOwnFilePath accepts a recording in a day folder, a copy-numbered .mkv and a top-level
    // photo, giving the folder with its trailing slash; it refuses a day folder with an impossible
    // day, a recording outside a day folder, a name of no recording and a bare file name.
    for (const Case& c : cases) {
        std::string folder, file;
        EXPECT_EQ(SplitOwnFilePath(c.path, folder, file), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(folder, c.folder);
            EXPECT_EQ(file, c.file);
        }
    }
}

TEST(OwnFileNames, ATakenNameGetsTheNextCopyNumberInTheSameSecond)
{
    const std::string day = "/r/2026-12-17/";
    struct Case {
        std::string name, next;
    } cases[] = {
        {Rec("21", "53", "58", "1.avi"), Rec("21", "53", "58", "1 (2).avi")},
        {Rec("21", "53", "58", "1 (2).avi"), Rec("21", "53", "58", "1 (3).avi")},
        {Rec("23", "59", "59", "12.mkv"), Rec("23", "59", "59", "12 (2).mkv")},
        {Rec("21", "53", "58", "1 (999).avi"), ""},
        {"notes.avi", ""},
    };
    // An expected empty name stays empty instead of taking the day prefix: "(999)" and a name that
    // is no recording get no next copy number.
    for (const Case& c : cases)
        EXPECT_EQ(NextCopyRecordingFileName(day + c.name), c.next.empty() ? "" : day + c.next) << c.name;
}

// The recorder never opens a file that is there: it takes "(2)", then "(3)", in the same second,
// and enters the file it made in the folder's catalogue.
TEST(OwnFileNames, RecorderTakesACopyNumberAndCataloguesItsFile)
{
    const std::string folder = testenv::MakeTempDir("copies") + "/";
    const std::string day = folder + "2026-12-17/";
    const std::string taken = day + Rec("21", "53", "58", "1.avi");
    WriteText(taken, "somebody's");
    WriteText(day + Rec("21", "53", "58", "1 (2).avi"), "somebody else's");
    CameraChannel ch;
    ch.catalogue = std::make_shared<OwnFileCatalogue>();
    ch.width = 160;
    ch.height = 120;
    // The taken name is set both through SetCurrentFileName and on fileName before the writer
    // opens.
    ch.SetCurrentFileName(taken);
    ch.fileName = taken;
    ASSERT_TRUE(ch.OpenWriter(10));
    // Both the plain name and "(2)" exist, so the writer takes "(3)" with the same seconds.
    EXPECT_EQ(ch.CurrentFileName(), day + Rec("21", "53", "58", "1 (3).avi"));
    ch.CloseChannel();
    // The first line of the taken file is still its old text, so opening the writer left it
    // unchanged.
    std::ifstream in(taken);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "somebody's");
    const auto store = EventStore::Open(folder);
    EXPECT_TRUE(store->IsOwnFile("2026-12-17/" + Rec("21", "53", "58", "1 (3).avi")));
    // Only the file the recorder made is catalogued, not the taken file of the same second.
    EXPECT_FALSE(store->IsOwnFile("2026-12-17/" + Rec("21", "53", "58", "1.avi")));
}

TEST(OlderOwnFiles, JudgedByTheirContent)
{
    const std::string folder = testenv::MakeTempDir("older") + "/";
    const std::string d = folder + kOldDay + "/";
    WriteOwnAvi(d + Rec("10", "00", "00", "1.avi"));
    WriteText(d + Rec("10", "00", "01", "1.avi"), "RIFF....AVI LIST");
    WriteWithFfmpeg(d + Rec("10", "00", "02", "1.mkv"), {"-c:v", "mjpeg"});
    EXPECT_TRUE(LooksLikeOwnRecording(d + Rec("10", "00", "00", "1.avi")));
    // Text that merely begins like an AVI header is not taken for a recording, and neither is an
    // .mkv that ffmpeg wrote without the program's metadata.
    EXPECT_FALSE(LooksLikeOwnRecording(d + Rec("10", "00", "01", "1.avi")));
    EXPECT_FALSE(LooksLikeOwnRecording(d + Rec("10", "00", "02", "1.mkv")));
    // Of the three files only the one AviWriter wrote is found, given relative to the folder.
    EXPECT_EQ(FindOlderOwnFiles(folder), std::vector<std::string>{kOldDay + "/" + Rec("10", "00", "00", "1.avi")});
}
