// The command queue a run's thread takes its commands from.

#include "run/command_queue.h"
#include "run/run.h"
#include "tests/support/recording_bench.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace pasteurizer::testing {
namespace {

using namespace std::chrono_literals;

TEST(CommandQueue, CommandsFromAnotherThreadRunInTheirOrderOnTheThreadThatRunsThem) {
    CommandQueue queue;
    std::vector<int> ran;
    std::vector<std::thread::id> where;
    std::thread poster([&] {
        for (int n = 0; n < 3; ++n) {
            queue.post([&ran, &where, n] {
                ran.push_back(n);
                where.push_back(std::this_thread::get_id());
            });
        }
    });
    poster.join();

    EXPECT_EQ(queue.runPending(), 3U);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(where, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    EXPECT_EQ(queue.runPending(), 0U) << "each command runs once";
}

TEST(CommandQueue, ACommandPostedByACommandWaitsForTheNextTurn) {
    CommandQueue queue;
    std::vector<std::string> ran;
    queue.post([&] {
        ran.emplace_back("first");
        queue.post([&] { ran.emplace_back("posted by the first"); });
    });
    EXPECT_EQ(queue.runPending(), 1U);
    EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
    EXPECT_EQ(queue.runPending(), 1U);
    EXPECT_EQ(ran.back(), "posted by the first");
}

TEST(CommandQueue, AWaitEndsAtOnceWhenACommandWaitsTheDeadlineHasPassedOrTheQueueIsClosed) {
    CommandQueue queue;
    queue.waitUntil(CommandQueue::Steady::now() - 1s); // a deadline already passed

    queue.post([] {});
    queue.wait();
    queue.waitUntil(CommandQueue::Steady::now() + 1h);
    queue.runPending();

    EXPECT_FALSE(queue.closed());
    queue.close();
    EXPECT_TRUE(queue.closed());
    queue.wait();
    queue.waitUntil(CommandQueue::Steady::now() + 1h);
}

TEST(CommandQueue, APostFromAnotherThreadWakesTheWaitingThread) {
    CommandQueue queue;
    bool ran = false;
    std::thread runner([&] {
        while (queue.runPending() == 0) {
            queue.wait(); // would wait for ever if the post did not wake it
        }
    });
    queue.post([&ran] { ran = true; });
    runner.join();
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace pasteurizer::testing
