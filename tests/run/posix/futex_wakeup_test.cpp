// Sleeping without a lock on Linux: the run's command queue on a futex wakes for a post from another
// thread, for its close, and not before its deadline.

#include "run/command_queue.h"
#include "run/posix/futex_wakeup.h"
#include "run/wakeup.h"

#include <gtest/gtest.h>
#include <thread>

namespace pasteurizer::posix {
namespace {

using namespace std::chrono_literals;

class FutexQueue : public ::testing::Test {
protected:
    void SetUp() override { useWakeup(m_futex); }

private:
    FutexWakeup m_futex;
};

TEST_F(FutexQueue, APostOrACloseFromAnotherThreadWakesAWaitWithoutDeadline) {
    for (const bool closing : {false, true}) {
        CommandQueue queue;
        bool ran = false;
        std::thread runner([&] {
            queue.wait(); // for ever, unless the futex is woken
            queue.runPending();
        });
        std::this_thread::sleep_for(5ms); // most often the runner sleeps by now; either way it must wake
        if (closing) {
            queue.close();
        } else {
            queue.post([&ran] { ran = true; });
        }
        runner.join();
        EXPECT_EQ(ran, !closing);
    }
}

TEST_F(FutexQueue, AWaitEndsAtItsDeadlineNotBeforeAndAtOnceWhenItHasPassed) {
    CommandQueue queue;
    const auto deadline = CommandQueue::Steady::now() + 20ms;
    queue.waitUntil(deadline);
    EXPECT_GE(CommandQueue::Steady::now(), deadline);
    queue.waitUntil(CommandQueue::Steady::now() - 1h); // returns: a long-past deadline
    std::atomic<std::uint32_t> word{1};
    FutexWakeup().sleep(word, 0, CommandQueue::Steady::time_point::max()); // returns: the word moved on
}

} // namespace
} // namespace pasteurizer::posix
