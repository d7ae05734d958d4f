// The command queue a run's thread takes its commands from.

#include "run/command_queue.h"
#include "run/run.h"
#include "tests/support/recording_bench.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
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

// More commands than the ring holds, from two threads at once while the runner runs them: none is lost,
// each poster's arrive in its order, and what a command held is let go off the runner's thread.
TEST(CommandQueue, ManyMoreCommandsThanTheRingHoldsAllRunInEachPostersOrder) {
    CommandQueue queue;
    constexpr int each = 3 * static_cast<int>(CommandQueue::capacity);
    std::vector<int> seen[2];
    std::atomic<int> runnerReleases{0};
    std::thread::id runnerId;
    std::thread runner([&] {
        runnerId = std::this_thread::get_id();
        std::size_t ran = queue.runPending();
        while (ran < 2 * static_cast<std::size_t>(each)) {
            queue.wait();
            ran += queue.runPending();
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < 2; ++p) {
        posters.emplace_back([&, p] {
            for (int n = 0; n < each; ++n) {
                // A capture that notes on which thread it is let go.
                auto held = std::shared_ptr<int>(new int(n), [&runnerReleases, &runnerId](const int* value) {
                    if (std::this_thread::get_id() == runnerId) {
                        runnerReleases.fetch_add(1);
                    }
                    delete value;
                });
                queue.post([&seen, p, held = std::move(held)] { seen[p].push_back(*held); });
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    runner.join();
    for (const std::vector<int>& one : seen) {
        ASSERT_EQ(one.size(), static_cast<std::size_t>(each));
        for (int n = 0; n < each; ++n) {
            ASSERT_EQ(one[static_cast<std::size_t>(n)], n);
        }
    }
    EXPECT_EQ(runnerReleases.load(), 0) << "the runner's thread let a command's captures go";
}

} // namespace
} // namespace pasteurizer::testing
