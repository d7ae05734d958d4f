// The command queue a run's thread takes its commands from, and the batch that carries the logic's
// indicator writes to a display on another thread.

#include "run/command_queue.h"
#include "run/display_batch.h"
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

// A run whose logic writes to a window directly and, through a batch, to a second one.
struct BatchedRun {
    Log direct;
    Log batched;
    FakePort port{direct};
    RecordingWindow window{direct};
    RecordingWindow far{batched};
    RecordingSound sound{direct};
    ManualClock clock;
    Run run{port, sound, clock};
    int pending = 0;
    DisplayBatch batch{[this] { ++pending; }};

    BatchedRun() {
        run.addDisplay(window);
        run.addDisplay(batch);
    }
    [[nodiscard]] std::vector<std::string> windowWrites() const {
        std::vector<std::string> writes;
        for (const std::string& entry : direct) {
            if (entry.starts_with("text ") || entry.starts_with("back ") || entry.starts_with("fill ")) {
                writes.push_back(entry);
            }
        }
        return writes;
    }
};

TEST(DisplayBatch, TheFarWindowGetsEveryWriteInTheOrderTheLogicMadeIt) {
    BatchedRun b;
    ASSERT_EQ(b.run.load(), Run::LoadResult::Ready);
    b.run.press(Button::START);
    const std::uint8_t road[] = {outputs::valve, outputs::heater, outputs::chiller, outputs::pump};
    RunTime t = 0ms;
    for (const std::uint8_t status : road) {
        b.port.status = status;
        for (int tick = 0; tick < 40; ++tick) {
            t += scanPeriod;
            b.run.advanceTo(t);
            if (tick % 7 == 0) { // taken now and then, as a busy event loop would
                DisplayBatch::replay(b.batch.take(), b.far);
            }
        }
    }
    DisplayBatch::replay(b.batch.take(), b.far);

    ASSERT_GT(b.batched.size(), 100U);
    EXPECT_EQ(b.batched, b.windowWrites());
    for (const Indicator id : {Indicator::Text_D3, Indicator::Text_TEMPERATURE, Indicator::Shape1, L(0)}) {
        EXPECT_EQ(b.far.text(id), b.window.text(id)) << indicatorName(id);
        EXPECT_EQ(b.far.back(id), b.window.back(id)) << indicatorName(id);
        EXPECT_EQ(b.far.fill(id), b.window.fill(id)) << indicatorName(id);
    }
}

TEST(DisplayBatch, TheFirstWriteIntoAnEmptyBatchAsksOnceForItToBeTaken) {
    int pending = 0;
    DisplayBatch batch([&pending] { ++pending; });
    EXPECT_TRUE(batch.take().empty());

    batch.setText(Indicator::Text_D0, "1");
    batch.setBackColor(Indicator::Text_D0, colour::yellow);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(batch.take().size(), 2U);
    EXPECT_TRUE(batch.take().empty());

    batch.setFillColor(Indicator::Shape1, colour::red);
    EXPECT_EQ(pending, 2);
}

} // namespace
} // namespace pasteurizer::testing
