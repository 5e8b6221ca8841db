// Sent messages from worker threads: the handler runs on the window's thread, the sender gets its
// result and sees what the handler changed, and a window that goes away releases its senders.
// Built with -DWARDEX_SANITIZE=thread these cases also show that the handover is one the thread
// checker can follow (a report ends the test program with a failure status).
#include "platform/WindowMessages.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {
constexpr unsigned kTestMessage = WM_USER + 100;

class RecordingTarget : public CMessageTarget {
public:
    explicit RecordingTarget(QObject* context) : CMessageTarget(context) {}
    LRESULT WindowProc(unsigned msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg != kTestMessage)
            return 0;
        onWindowThread = onWindowThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        // Plain data on purpose: the sender reads it after its SendMessage has returned.
        seen.push_back(static_cast<int>(wParam));
        return static_cast<LRESULT>(wParam) * 10 + lParam;
    }
    bool onWindowThread = true;
    std::vector<int> seen;
};
}  // namespace

TEST(WindowMessages, SentFromWorkersRunOnTheWindowThreadAndHandBackTheirResult)
{
    QObject window;
    RecordingTarget target(&window);
    constexpr int kWorkers = 3, kEach = 40;
    std::atomic<int> finished{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int k = 0; k < kEach; ++k) {
                const int id = w * 1000 + k;
                if (target.SendMessage(kTestMessage, static_cast<WPARAM>(id), 7) != id * 10 + 7)
                    ++wrong;
            }
            ++finished;
        });
    }
    EXPECT_TRUE(testenv::WaitFor([&] { return finished.load() == kWorkers; }, 60000));
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(target.onWindowThread);
    EXPECT_EQ(target.seen.size(), static_cast<size_t>(kWorkers * kEach));
}

TEST(WindowMessages, AWindowThatGoesAwayReleasesItsSenders)
{
    auto window = std::make_unique<QObject>();
    RecordingTarget target(window.get());
    std::atomic<bool> returned{false};
    std::atomic<LRESULT> result{-1};
    // The window's thread does not dispatch events meanwhile: the call stays queued.
    std::thread sender([&] {
        result = target.SendMessage(kTestMessage, 5, 0);
        returned = true;
    });
    // Time for the sender to queue its call while this thread runs no event loop (had it not
    // queued yet, it finds the window gone: the same outcome); then the window goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    window.reset();
    EXPECT_TRUE(testenv::WaitFor([&] { return returned.load(); }, 60000));
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(target.seen.empty());
    // Once it is gone, senders return at once.
    EXPECT_EQ(target.SendMessage(kTestMessage, 6, 0), 0);
}
