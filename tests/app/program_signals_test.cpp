// The real program and SIGTERM, SIGINT and SIGHUP: a signal that arrives before anything has
// started is kept and acted on once the event loop runs, signals during the exit sequence are
// absorbed, and the program always ends with status 0 and finished recordings.
#include "AppTestSupport.h"
#include "ProgramProcess.h"

#include <QSettings>
#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {
const char* SignalName(int sig) { return sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP"; }

// True once the process catches sig (the SigCgt mask of /proc/<pid>/status): its handlers are in
// place and the signal no longer has its default action.
bool Catches(pid_t pid, int sig)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            unsigned long long mask = 0;
            std::istringstream(line.substr(7)) >> std::hex >> mask;
            return (mask >> (sig - 1)) & 1;
        }
    }
    return false;
}

// Short segments for the program started by this test (the engine's segment seam), one scope.
struct ShortSegments {
    explicit ShortSegments(const char* seconds) { setenv("WARDEX_SEGMENT_SECONDS", seconds, 1); }
    ~ShortSegments() { unsetenv("WARDEX_SEGMENT_SECONDS"); }
};
}

// The program is started with the signal blocked and the signal is sent at once, so it is
// pending when main begins: it arrives before QApplication, the settings and the cameras exist.
TEST(ProgramSignals, SignalBeforeStartUpEndsTheProgramCleanly)
{
    struct Case { int sig; bool storm; };
    const Case cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(SignalName(c.sig)) + (c.storm ? " and more signals until the end" : ""));
        apptest::CleanProfile(2);
        std::string folder = apptest::UseTempSaveFolder();
        // Blocked in the child until main has its handlers: the storm then starts before main too.
        std::vector<int> blocked = c.storm ? std::vector<int>{SIGTERM, SIGINT, SIGHUP} : std::vector<int>{c.sig};
        pid_t pid = apptest::SpawnProgram({}, blocked);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, c.sig), 0);
        int status = 0, n = 0;
        const int more[] = {SIGTERM, SIGINT, SIGHUP};
        bool ended = apptest::WaitProgram(pid, 60000, status, [&] {
            if (c.storm)
                kill(pid, more[n++ % 3]);
        });
        ASSERT_TRUE(ended) << "still running after the signal";
        EXPECT_EQ(apptest::DescribeStatus(status), "exit 0");
        // The exit came before the start request: no recording was begun.
        EXPECT_TRUE(apptest::Avis(folder).empty());
    }
}

// Signals keep arriving from the moment the exit begins until the process has gone.
TEST(ProgramSignals, SignalsDuringTheExitAreAbsorbed)
{
    const int sigs[] = {SIGTERM, SIGINT, SIGHUP};
    for (int first : sigs) {
        SCOPED_TRACE(SignalName(first));
        apptest::CleanProfile(2);
        std::string folder = apptest::UseTempSaveFolder();
        pid_t pid = apptest::SpawnProgram({});
        ASSERT_GT(pid, 0);
        // Both recordings open and frames reaching the disk (the writer flushes in large blocks).
        bool recording = testenv::WaitFor([&] {
            auto avis = apptest::Avis(folder);
            std::error_code ec;
            return avis.size() == 2 && std::max(fs::file_size(avis[0], ec), fs::file_size(avis[1], ec)) >= 20000;
        }, 60000);
        if (!recording)
            kill(pid, SIGKILL);
        ASSERT_TRUE(recording);
        testenv::Pump(1500);
        kill(pid, first);
        int status = 0, n = 0;
        bool ended = apptest::WaitProgram(pid, 60000, status, [&] { kill(pid, sigs[n++ % 3]); });
        ASSERT_TRUE(ended);
        EXPECT_EQ(apptest::DescribeStatus(status), "exit 0");
        auto avis = apptest::Avis(folder);
        ASSERT_EQ(avis.size(), 2u);
        for (auto& f : avis) {
            int frames = 0;
            EXPECT_TRUE(apptest::Finalised(f, &frames)) << f;
            EXPECT_GT(frames, 5) << f;
        }
    }
}

// A signal at the moments a run is most in motion: right after the program has its handlers (the
// application, the window and the cameras still being set up), and right when a segment switch
// has started the next files while the previous ones are being finalised.
TEST(ProgramSignals, SignalDuringStartOrSegmentSwitchEndsTheProgramCleanly)
{
    enum Moment { Starting, SegmentSwitch };
    struct Case { int sig; Moment moment; };
    const Case cases[] = {{SIGTERM, Starting},      {SIGINT, Starting},      {SIGHUP, Starting},
                          {SIGTERM, SegmentSwitch}, {SIGINT, SegmentSwitch}, {SIGHUP, SegmentSwitch}};
    ShortSegments segments("2");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(SignalName(c.sig)) + (c.moment == Starting ? " during the start" : " at a segment switch"));
        apptest::CleanProfile(2);
        std::string folder = apptest::UseTempSaveFolder();
        pid_t pid = apptest::SpawnProgram({});
        ASSERT_GT(pid, 0);
        bool ready;
        if (c.moment == Starting) {
            ready = testenv::WaitFor([&] { return Catches(pid, c.sig); }, 60000);
        } else {
            // The first segment's two files, then the third file: the switch is under way.
            ready = testenv::WaitFor([&] { return apptest::Avis(folder).size() >= 2; }, 60000) &&
                    testenv::WaitFor([&] { return apptest::Avis(folder).size() >= 3; }, 60000);
        }
        if (!ready)
            kill(pid, SIGKILL);
        ASSERT_TRUE(ready);
        kill(pid, c.sig);
        int status = 0;
        ASSERT_TRUE(apptest::WaitProgram(pid, 60000, status)) << "still running after the signal";
        EXPECT_EQ(apptest::DescribeStatus(status), "exit 0");
        const auto avis = apptest::Avis(folder);
        if (c.moment == SegmentSwitch) {
            EXPECT_GE(avis.size(), 3u);
        }
        for (const auto& f : avis)
            EXPECT_TRUE(apptest::Finalised(f)) << f;
    }
}
