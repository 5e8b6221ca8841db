// The real program deletes only its own files, and only in a folder it holds: a second profile
// pointed at the folder another one records into deletes nothing there, even with a storage rule
// that would; once alone, it deletes the old recordings of the catalogue with their events and
// never a look-alike. The "delete" command deletes only the program's files, with their events.
#include "AppTestSupport.h"
#include "ProgramProcess.h"
#include "media/EventStore.h"

#include <QProcess>
#include <QSettings>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const std::string C = "\xEF\xBC\x9A";  // full-width colon
std::string Rec(const char* ss, const std::string& rest) { return "10" + C + "00" + C + ss + " #" + rest; }

// A file made long ago, as an old recording is.
void Plant(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    struct timespec times[2] = {{1577960000, 0}, {1577960000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Files the program made in folder (entered in its catalogue), each with an event.
void PlantOwn(const std::string& folder, const std::vector<std::string>& files)
{
    const auto store = EventStore::Open(folder);
    ASSERT_TRUE(store);
    for (const std::string& f : files) {
        Plant(folder + f, "a recording of the program");
        ASSERT_TRUE(store->EnterFile(f));
        EventRecord e;
        e.camera = 1;
        e.startMs = 1577959200000;
        e.recording = f;
        e.thumbnail = {0xFF, 0xD8, 0xFF, 0xD9};
        ASSERT_GT(store->Add(e), 0);
    }
}

std::set<std::string> RecordingsWithEvents(const std::string& folder)
{
    std::set<std::string> out;
    for (const EventRecord& e : EventStore::Open(folder)->Between(0, INT64_MAX))
        out.insert(e.recording);
    return out;
}

std::unique_ptr<QProcess> StartWardex(const QStringList& args)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("QT_QPA_PLATFORM", "offscreen");
    p->setProcessEnvironment(e);
    p->start(QString::fromStdString(apptest::ProgramPath()), args);
    return p;
}

void EndWithSigterm(QProcess& p)
{
    p.terminate();
    ASSERT_TRUE(testenv::WaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

// A profile of its own (a fresh HOME) recording one demo camera into folder, keeping days days.
void UseProfile(const std::string& folder, int days)
{
    apptest::CleanProfile(1);
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    s.setValue("main/savepath", QString::fromStdString(folder));
    s.setValue("storage/days", days);
    s.sync();
    theSettings.Load();
}

}  // namespace

TEST(OwnFilesRun, AProfileThatDoesNotHoldTheFolderDeletesNothingThere)
{
    const std::string folder = testenv::MakeTempDir("shared") + "/";
    const std::string day = "2020-01-02/";
    const std::vector<std::string> old = {day + Rec("00", "1.avi"), day + Rec("00", "1 (2).avi"), day + Rec("01", "2.mkv")};
    PlantOwn(folder, old);
    const std::string lookAlike = folder + day + Rec("02", "7.avi");  // never written by the program
    Plant(lookAlike, "somebody's notes");

    // Profile A records there and keeps everything.
    UseProfile(folder, 0);
    auto a = StartWardex({"task"});
    ASSERT_TRUE(testenv::WaitFor([&] {
        for (const std::string& f : apptest::Avis(folder))
            if (f.find(day) == std::string::npos)
                return true;
        return false;
    }, 60000)) << a->readAllStandardError().toStdString();

    // Profile B points at the same folder and keeps one day: it records nothing and deletes nothing.
    UseProfile(folder, 1);
    auto b = StartWardex({"task"});
    QString bSaid;
    ASSERT_TRUE(testenv::WaitFor([&] {
        bSaid += QString::fromUtf8(b->readAllStandardError());
        return bSaid.contains("另一个 Wardex 正在使用录像文件夹，本次存储规则不删除任何文件");
    }, 60000)) << bSaid.toStdString();
    testenv::Pump(2000);
    const std::set<std::string> withEvents = RecordingsWithEvents(folder);
    for (const std::string& f : old) {
        EXPECT_TRUE(fs::exists(folder + f)) << f;
        EXPECT_TRUE(withEvents.count(f)) << f;
    }
    EndWithSigterm(*b);
    EndWithSigterm(*a);
    const std::vector<std::string> aFiles = apptest::Avis(folder);

    // B alone holds the folder: its rule takes the old recordings of the catalogue with their
    // events, and leaves the look-alike and today's recording of A.
    auto alone = StartWardex({"task"});
    const bool deleted = testenv::WaitFor([&] {
        for (const std::string& f : old)
            if (fs::exists(folder + f))
                return false;
        return true;
    }, 60000);
    EXPECT_TRUE(deleted) << alone->readAllStandardError().toStdString();
    const std::set<std::string> left = RecordingsWithEvents(folder);
    for (const std::string& f : old)
        EXPECT_FALSE(left.count(f)) << f;
    EXPECT_TRUE(fs::exists(lookAlike));
    for (const std::string& f : aFiles)
        if (f.find(day) == std::string::npos)
            EXPECT_TRUE(fs::exists(f)) << f;
    const auto store = EventStore::Open(folder);
    for (const std::string& f : old)
        EXPECT_FALSE(store->IsOwnFile(f)) << f;
    EndWithSigterm(*alone);
}

TEST(OwnFilesRun, DeleteCommandDeletesOnlyTheProgramsFilesWithTheirEvents)
{
    apptest::CleanProfile(0);
    const std::string folder = testenv::MakeTempDir("del") + "/";
    const std::string own = "2020-01-02/" + Rec("00", "1.avi");
    const std::string photo = "[20200102100000]#1.jpg";
    PlantOwn(folder, {own, photo});
    const std::string stranger = folder + "2020-01-02/" + Rec("01", "1.avi");
    Plant(stranger, "not the program's");
    const std::string other = folder + "notes.txt";
    Plant(other, "notes");

    struct Case {
        std::string path;
        const char* status;
        bool gone;
    } cases[] = {
        {folder + own, "exit 0", true},
        {folder + photo, "exit 0", true},
        {folder + own, "exit 0", true},  // already gone: nothing to do
        {stranger, "exit 1", false},
        {other, "exit 1", false},
    };
    for (const Case& c : cases) {
        const pid_t pid = apptest::SpawnProgram({"delete", c.path});
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_TRUE(apptest::WaitProgram(pid, 60000, status)) << c.path;
        EXPECT_EQ(apptest::DescribeStatus(status), c.status) << c.path;
        EXPECT_EQ(!fs::exists(c.path), c.gone) << c.path;
    }
    EXPECT_TRUE(RecordingsWithEvents(folder).empty());
    const auto store = EventStore::Open(folder);
    EXPECT_FALSE(store->IsOwnFile(own));
    EXPECT_FALSE(store->IsOwnFile(photo));
}
