// The real program killed while it records (SIGKILL: nothing is finalised), then started again:
// the killed run's recordings get their index back in the background, while the new run records,
// and each still starts where its first picture was taken.
#include "AppTestSupport.h"
#include "media/EventStore.h"
#include "ProgramProcess.h"
#include "media/PlaybackClock.h"
#include "media/RecordingIndex.h"
#include "media/RecordingNames.h"
#include "media/RecordingRepair.h"
#include "settings/RecordFolderLock.h"
#include "support/RecordingFixtures.h"

#include <QProcess>
#include <QSettings>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

int64_t WallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The time in a recording's day folder and name.
time_t NameTime(const std::string& file)
{
    const fs::path p(file);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    uint64_t n = 0;
    if (!ParseDayFolderName(p.parent_path().filename().string(), y, mo, d) ||
        !ParseRecordingFileName(p.filename().string(), h, mi, s, n))
        return 0;
    return LocalTime(y, mo, d, h, mi, s);
}

// Playing time of a file as ffprobe reads it from the container; -1 when it has none.
double Duration(const std::string& file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                        QString::fromStdString(file)});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    bool ok = false;
    const double d = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? d : -1;
}

// Every file below folder with its size and modification time (but the lock of the run recording there).
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> Snapshot(const std::string& folder)
{
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(folder, ec))
        // The runs' own lock, and the event database (and its log), which every run writes.
        if (e.is_regular_file() && e.path().filename() != RecordFolderLock::kFileName &&
            e.path().filename().string().rfind(EventStore::kDatabaseName, 0) != 0)
            out[e.path().string()] = {e.file_size(), e.last_write_time()};
    return out;
}

}  // namespace

TEST(CrashRecoveryRun, KilledRunIsRepairedAtTheNextStartWhileTheNewRunRecords)
{
    apptest::CleanProfile(2);
    const std::string folder = apptest::UseTempSaveFolder();
    ASSERT_FALSE(apptest::ProgramPath().empty());
    // Something of the user's in the folder that no repair may touch.
    fs::create_directories(folder + "2026-01-01");
    { std::ofstream(folder + "2026-01-01/notes.txt") << "keep"; }

    pid_t pid = apptest::SpawnProgram({"task"});
    ASSERT_GT(pid, 0);
    // When each recording appeared: the start of the span it covers.
    std::map<std::string, Clock::time_point> appeared;
    std::map<std::string, int64_t> appearedMs;  // the same on the wall clock
    ASSERT_TRUE(testenv::WaitFor([&] {
        for (const std::string& f : apptest::Avis(folder)) {
            appeared.emplace(f, Clock::now());
            appearedMs.emplace(f, WallMs());
        }
        return appeared.size() == 2;
    }, 60000));
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const Clock::time_point killedAt = Clock::now();
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_TRUE(apptest::WaitProgram(pid, 30000, status));
    ASSERT_EQ(apptest::Avis(folder).size(), 2u);
    for (auto& [f, t] : appeared)
        ASSERT_TRUE(RecordingRepair::NeedsRepair(f)) << f << " was finished although the program was killed";
    auto before = Snapshot(folder);

    // The next start at logon records at once; the repair runs meanwhile and leaves its files alone.
    pid = apptest::SpawnProgram({"task"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testenv::WaitFor([&] {
        for (auto& [f, t] : appeared)
            if (RecordingRepair::NeedsRepair(f))
                return false;
        return apptest::Avis(folder).size() == 4;
    }, 120000));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kill(pid, SIGTERM);
    ASSERT_TRUE(apptest::WaitProgram(pid, 60000, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << apptest::DescribeStatus(status);

    for (auto& [f, start] : appeared) {
        const double span = std::chrono::duration<double>(killedAt - start).count();
        const double played = Duration(f);
        int frames = 0;
        EXPECT_TRUE(apptest::Finalised(f, &frames)) << f;
        EXPECT_NEAR(played, span, span * 0.02) << f;
        EXPECT_LE(span - played, 2.0) << f;
        printf("[ measure ] %s: covers %.3f s, plays %.3f s, lost %.3f s\n", fs::path(f).filename().c_str(), span,
               played, span - played);
        before.erase(f);
        // The repaired file is new, made seconds after its first picture: it still starts at the
        // moment of that picture, which the picture's time label shows to the second.
        const time_t nameTime = NameTime(f);
        ASSERT_GT(nameTime, 0) << f;
        const int64_t startMs = RecordingStartMs(f, nameTime);
        cv::VideoCapture cap(f, cv::CAP_FFMPEG);
        cv::Mat first;
        ASSERT_TRUE(cap.read(first)) << f;
        const time_t label = recfix::ReadLabelTime(first, time_t(startMs / 1000), 5);
        ASSERT_NE(label, time_t(-1)) << f << ": no label read in its first picture";
        EXPECT_GE(startMs, int64_t(label) * 1000 - 500) << f;
        EXPECT_LT(startMs, int64_t(label + 1) * 1000 + 500) << f;
        printf("[ measure ] %s: starts %.3f s into the second its first picture shows, %.3f s after the test "
               "saw it appear, %.3f s after its name's time\n",
               fs::path(f).filename().c_str(), (startMs - int64_t(label) * 1000) / 1000.0,
               (startMs - appearedMs[f]) / 1000.0, (startMs - int64_t(nameTime) * 1000) / 1000.0);
    }
    // Everything else is as it was, and the new run's files are its own, finalised at the end.
    auto after = Snapshot(folder);
    for (auto& [f, sizeAndTime] : before) {
        ASSERT_TRUE(after.count(f)) << f << " is gone";
        EXPECT_EQ(after[f], sizeAndTime) << f << " changed";
    }
    std::set<std::string> fresh;
    for (const std::string& f : apptest::Avis(folder))
        if (!appeared.count(f))
            fresh.insert(f);
    EXPECT_EQ(fresh.size(), 2u);
    for (const std::string& f : fresh)
        EXPECT_TRUE(apptest::Finalised(f)) << f;
}
