// The real program and its event database: deleted while it runs, the database is made again,
// later events go into it and the status line says so; garbage in its place at the start is set
// aside under a ".broken-<time>" name and a new database takes the events.
#include "AppTestSupport.h"
#include "media/EventStore.h"

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The program with demo cameras, its stderr gathered as it comes.
struct ProgramRun {
    QProcess p;
    QString err;
    explicit ProgramRun(int cameras)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("WARDEX_DEMO_CAMERAS", QString::number(cameras));
        p.setProcessEnvironment(env);
        p.start(QString(std::getenv("WARDEX_TEST_BINARY_DIR")) + "/wardex", {"task"});
    }
    const QString& Err()
    {
        err += QString::fromUtf8(p.readAllStandardError());
        return err;
    }
    int Events() { return int(Err().count(" event motion camera ")); }
    // SIGTERM; the exit status, -1 when it did not end normally.
    int End()
    {
        p.terminate();
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
            return -1;
        Err();
        return p.exitCode();
    }
};

[[maybe_unused]] int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<EventRecord> StoredSince(const std::string& folder, int64_t fromMs)
{
    auto store = EventStore::Open(folder);
    return store ? store->Between(fromMs, INT64_MAX) : std::vector<EventRecord>();
}

}  // namespace

TEST(EventStoreRun, DeletedDatabaseIsMadeAgainAndTakesLaterEvents)
{
    apptest::CleanProfile(2);
    const std::string folder = apptest::UseTempSaveFolder();
    const std::string db = folder + EventStore::kDatabaseName;
    ProgramRun run(2);
    ASSERT_TRUE(run.p.waitForStarted(10000));
    ASSERT_TRUE(testenv::WaitFor([&] { return run.Events() >= 1 && fs::exists(db); }, 90000)) << run.Err().toStdString();

    for (const char* side : {"", "-wal", "-shm"})
        fs::remove(db + side);
    ASSERT_TRUE(testenv::WaitFor([&] { return run.Err().contains("事件数据库已丢失，已重新建立"); }, 60000))
        << run.Err().toStdString();
    EXPECT_TRUE(fs::exists(db));
    // The demo patterns move all the time: each camera's event goes on until the end. The events
    // still open are in the new database, and end there at the stop.
    EXPECT_EQ(run.End(), 0) << run.Err().toStdString();
    EXPECT_EQ(run.Err().count("事件数据库已丢失"), 1) << "said once";
    const std::vector<EventRecord> stored = StoredSince(folder, 0);
    EXPECT_GE(stored.size(), 1u) << run.Err().toStdString();
    for (const EventRecord& e : stored)
        EXPECT_NE(e.endMs, 0) << "camera " << e.camera;
}

TEST(EventStoreRun, UnreadableDatabaseIsSetAsideAtStart)
{
    apptest::CleanProfile(2);
    const std::string folder = apptest::UseTempSaveFolder();
    const std::string garbage = std::string("not a database ") + std::string(9000, '\x07');
    std::ofstream(folder + EventStore::kDatabaseName, std::ios::binary) << garbage;
    const int64_t startMs = NowMs();
    ProgramRun run(2);
    ASSERT_TRUE(run.p.waitForStarted(10000));
    ASSERT_TRUE(testenv::WaitFor([&] { return run.Err().contains("事件数据库无法读取"); }, 60000))
        << run.Err().toStdString();
    ASSERT_TRUE(testenv::WaitFor([&] { return run.Events() >= 2; }, 120000)) << run.Err().toStdString();
    EXPECT_EQ(run.End(), 0) << run.Err().toStdString();
    const int told = run.Events();

    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(std::string(EventStore::kDatabaseName) + ".broken-", 0) == 0)
            aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream in(aside[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage) << "kept as it was";
    EXPECT_TRUE(run.Err().contains(QString::fromStdString(aside[0].filename().string())));
    // Every event the run told of is in the new database.
    EXPECT_EQ(int(StoredSince(folder, startMs - 1000).size()), told);
}
