// Turns at the capture workers' costly work: first come, first served, never more at a time than
// there are slots, and a caller that waits too long goes on without one.
#include "engine/FairTurns.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

// Threads that queue one after another get their turns in that order; one that comes back for
// another turn queues behind those still waiting, so nobody gets two turns while another waits.
TEST(FairTurns, TurnsGoInTheOrderOfAsking)
{
    FairTurns turns(1);
    ASSERT_TRUE(turns.Acquire(0));  // held here while the others queue
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread> threads;
    auto worker = [&](int id, int rounds) {
        for (int r = 0; r < rounds; ++r) {
            ASSERT_TRUE(turns.Acquire(600000));
            {
                std::lock_guard lock(m);
                order.push_back(id);
            }
            turns.Release();
        }
    };
    // A, then B, then C queue; A wants two turns.
    threads.emplace_back(worker, 0, 2);
    ASSERT_TRUE(testenv::WaitFor([&] { return turns.Waiting() == 1; }));
    threads.emplace_back(worker, 1, 1);
    ASSERT_TRUE(testenv::WaitFor([&] { return turns.Waiting() == 2; }));
    threads.emplace_back(worker, 2, 1);
    ASSERT_TRUE(testenv::WaitFor([&] { return turns.Waiting() == 3; }));
    turns.Release();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(turns.Waiting(), 0);
}

TEST(FairTurns, NeverMoreAtATimeThanSlotsAndANewcomerQueues)
{
    FairTurns turns(2);
    ASSERT_TRUE(turns.Acquire(0));
    ASSERT_TRUE(turns.Acquire(0));
    EXPECT_FALSE(turns.Acquire(0));  // both slots taken: the time runs out at once
    EXPECT_EQ(turns.Waiting(), 0);   // and the caller left the queue
    turns.Release();
    {
        FairTurns::Turn turn(turns, 0);
        EXPECT_TRUE(turn.Held());
        EXPECT_FALSE(turns.Acquire(0));
    }
    EXPECT_TRUE(turns.Acquire(0));  // the scoped turn gave its slot back
}

// A caller whose time runs out goes on without a turn; the next one in the queue is served when
// a slot comes free.
TEST(FairTurns, TimedOutCallerLeavesTheQueue)
{
    FairTurns turns(1);
    ASSERT_TRUE(turns.Acquire(0));
    bool gaveUp = false;
    std::thread early([&] { gaveUp = !turns.Acquire(20); });
    early.join();
    EXPECT_TRUE(gaveUp);
    EXPECT_EQ(turns.Waiting(), 0);
    bool served = false;
    std::thread later([&] {
        served = turns.Acquire(600000);
        if (served)
            turns.Release();
    });
    ASSERT_TRUE(testenv::WaitFor([&] { return turns.Waiting() == 1; }));
    turns.Release();
    later.join();
    EXPECT_TRUE(served);
}
