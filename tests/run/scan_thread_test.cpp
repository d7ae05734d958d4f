// The scan thread on its real timers: the run ticks on a thread of its own, commands reach it there,
// and the shutdown after stop() writes the controller's inputs low as before.

#include "run/scan_thread.h"
#include "tests/support/recording_bench.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace pasteurizer::testing {
namespace {

using namespace std::chrono_literals;

// Notes on which thread each scan tick ran.
class TickThreads : public RunObserver {
public:
    void tickBegins(Timer timer, RunTime /*time*/, std::uint32_t /*scan*/) override {
        if (timer == Timer::Scan) {
            last = std::this_thread::get_id();
        }
    }
    std::thread::id last;
};

struct ThreadBench {
    Log log;
    FakePort port{log};
    RecordingWindow window{log};
    RecordingSound sound{log};
    ManualClock clock;
    Run run{port, sound, clock};
    TickThreads ticks;
    ScanThread thread{run};

    ThreadBench() {
        run.addDisplay(window);
        run.addObserver(ticks);
    }
    // Asks the run on its thread, and waits for the answer.
    template <typename Question> auto ask(Question question) {
        std::promise<decltype(question())> answer;
        thread.post([&] { answer.set_value(question()); });
        return answer.get_future().get();
    }
    // Waits, at most a bounded time, until the run has made `scans` scan ticks; returns the count.
    std::uint32_t waitForScans(std::uint32_t scans) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::uint32_t made = 0;
        while ((made = ask([this] { return run.scans(); })) < scans &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return made;
    }
};

TEST(ScanThread, TheRunTicksOnItsOwnThreadAndTakesItsCommandsThere) {
    ThreadBench b;
    ASSERT_EQ(b.run.load(), Run::LoadResult::Ready);
    b.thread.start();
    ASSERT_GE(b.waitForScans(3), 3U);
    EXPECT_NE(b.ask([&b] { return b.ticks.last; }), std::this_thread::get_id());
    EXPECT_NE(b.ask([] { return std::this_thread::get_id(); }), std::this_thread::get_id());

    // Paused on its thread, the run makes no tick until it goes on.
    const std::uint32_t atPause = b.ask([&b] {
        b.run.pause();
        return b.run.scans();
    });
    std::this_thread::sleep_for(200ms); // the point of this test: three scan periods of real time
    EXPECT_EQ(b.ask([&b] { return b.run.scans(); }), atPause);
    b.thread.post([&b] { b.run.resume(); });
    EXPECT_GT(b.waitForScans(atPause + 2), atPause + 1);

    // The window's close: the shutdown posted before stop() runs on the thread, and writes 0 last.
    b.thread.post([&b] { b.run.shutdown(); });
    b.thread.stop();
    EXPECT_FALSE(b.run.running());
    ASSERT_FALSE(b.port.dataWrites.empty());
    EXPECT_EQ(b.port.dataWrites.back(), 0);
    EXPECT_EQ(b.port.accessesWhileStopped, 0);

    // After stop() a command runs at once, on the caller's thread, which owns the run again.
    std::thread::id ranOn;
    b.thread.post([&ranOn] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Paced at a billion times real time, the run goes as fast as it can: a command posted just after the
// start is taken between two turns, not after days of the run's time, and the thread tells how fast the
// run really goes.
TEST(ScanThread, ARunPacedFasterThanItCanTickStillTakesItsCommandsAtOnce) {
    Log log;
    FakePort port{log};
    RecordingSound sound{log};
    ManualClock clock;
    pasteurizer::Run run{port, sound, clock};
    ScanThread thread{run, 1e9};
    ASSERT_EQ(run.load(), Run::LoadResult::Ready);
    thread.start();
    std::promise<std::uint32_t> atPause;
    thread.post([&] {
        run.pause();
        atPause.set_value(run.scans());
    });
    EXPECT_LT(atPause.get_future().get(), 20'000U) << "20 minutes of the run's time at most";
    thread.post([&] { run.resume(); });
    std::promise<void> measured;
    std::function<void()> look = [&] {
        if (thread.achievedScale() > 0.0) {
            measured.set_value();
        } else {
            thread.post(look);
        }
    };
    thread.post(look);
    measured.get_future().wait();
    EXPECT_GT(thread.achievedScale(), 10.0);
    EXPECT_LT(thread.achievedScale(), 1e9);
    thread.post([&] { run.shutdown(); });
    thread.stop();
    EXPECT_FALSE(run.running());
}

} // namespace
} // namespace pasteurizer::testing
