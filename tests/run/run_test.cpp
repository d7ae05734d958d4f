// The run: its displays and observers, pause and single step, the error that ends it, and the
// pasteurizing clock on the run's own clock.

#include "plant/run_error.h"
#include "run/run.h"
#include "tests/support/recording_bench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pasteurizer::testing {
namespace {

using namespace std::chrono_literals;

// Notes what a run tells its observers, as words.
class NotingObserver : public RunObserver {
public:
    // Time is noted in whole milliseconds, so a scan at 1.02 s becomes "scan 1020". The scan count
    // is ignored.
    void tickBegins(Timer timer, RunTime time, std::uint32_t /*scan*/) override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
        notes.push_back((timer == Timer::Scan ? "scan " : "pulse ") + std::to_string(ms));
    }
    // Data writes share the list with the ticks, which is why tests that compare ticks alone
    // filter out notes starting with "write".
    void dataWritten(std::uint8_t data) override { notes.push_back("write " + std::to_string(data)); }
    void pausedChanged(bool paused, RunTime /*time*/) override {
        notes.emplace_back(paused ? "paused" : "resumed");
    }
    // The view is copied into a string of its own, so the note stays valid after the call returns.
    void errorRaised(int number, std::string_view message) override {
        notes.push_back("error " + std::to_string(number) + " " + std::string(message));
    }
    void ended(RunTime /*time*/) override { notes.emplace_back("ended"); }
    void serialLine(RunTime time, std::string_view line) override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
        notes.push_back("serial " + std::to_string(ms) + " " + std::string(line));
    }
    std::vector<std::string> notes;
};

// The logic in a run, on the recording doubles.
struct RunBench {
    // The doubles and the run are built from the members above them, so the order of declaration
    // matters: the log comes first, and port, sound and clock come before the run.
    Log log;
    FakePort port{log};
    RecordingWindow window{log};
    RecordingSound sound{log};
    ManualClock clock;
    Run run{port, sound, clock};
    NotingObserver observer;

    // Display and observer join before load(), so the start-up reaches them too; load() below then
    // clears what they recorded.
    RunBench() {
        run.addDisplay(window);
        run.addObserver(observer);
    }
    // Leaves the log and the notes empty, so that tests count from the first tick. The port's own
    // dataWrites list is not cleared here. A test that expects the start to fail calls run.load()
    // directly, since this one asserts Ready.
    void load() {
        ASSERT_EQ(run.load(), Run::LoadResult::Ready);
        log.clear();
        observer.notes.clear();
    }
    // Counts log entries that are exactly "in 889", the status read; the tests rely on one such
    // read for each scan of the plant.
    [[nodiscard]] int reads() const { return static_cast<int>(std::count(log.begin(), log.end(), "in 889")); }
};

TEST(Run, EveryDisplayReceivesEveryWriteInTheOrderTheLogicMadeIt) {
    RunBench b;
    Log second;
    RecordingWindow secondWindow(second);
    b.run.addDisplay(secondWindow);
    b.load();
    // RunBench::load() clears only its own log and observer, so the second display's start-up
    // writes have to be dropped here before the two logs can be compared.
    second.clear();

    // The same road on the logic alone, its handlers called in the order the run's timers tick.
    Bench alone;
    alone.load();
    const std::uint8_t road[] = {outputs::valve, outputs::heater, outputs::chiller, outputs::pump};
    RunTime t = 0ms;
    for (const std::uint8_t status : road) {
        b.port.status = status;
        alone.port.status = status;
        for (int tick = 0; tick < 40; ++tick) {
            t += scanPeriod;
            b.run.advanceTo(t);
            // True when a pulse falls strictly between the previous scan and this one. Subtracting
            // 1us leaves out a pulse due exactly at t, and a pulse at the previous scan's time was
            // already run after that scan. With a pulse at 1500 ms, the scan at 1500 takes the
            // branch below, and the scan at 1560 does not run it again.
            if ((t - 1us) / pulsePeriod > (t - scanPeriod) / pulsePeriod) {
                alone.plant.Timer2Pulse_Timer(); // a pulse tick between the two scans
            }
            alone.plant.Timer1_Timer();
            if (t % pulsePeriod == 0ms) {
                alone.plant.Timer2Pulse_Timer(); // due with the scan, after it
            }
        }
    }
    // Keeps only the window's entries: the bench's log also holds port and sound entries, while
    // the second display's log holds none of those.
    const auto windowWrites = [](const Log& log) {
        Log writes;
        std::copy_if(log.begin(), log.end(), std::back_inserter(writes), [](const std::string& entry) {
            return entry.starts_with("text") || entry.starts_with("back") || entry.starts_with("fill");
        });
        return writes;
    };
    EXPECT_EQ(windowWrites(b.log), windowWrites(alone.log));
    EXPECT_EQ(second, windowWrites(b.log));
    EXPECT_EQ(b.port.dataWrites, alone.port.dataWrites);
}

TEST(Run, WhilePausedOnlyStepsRunAndEachStepReadsTheStatusOnce) {
    RunBench b;
    b.load();
    // Scans fall on multiples of 60 ms, so the last one here is at 960 ms and the next is due at
    // 1020 ms.
    b.run.advanceTo(1000ms);
    b.run.pause();
    const int readsBefore = b.reads();
    // The time asked for while paused is not made up later: the first step below still runs the
    // scan at 1020 ms, not one after 5000 ms.
    b.run.advanceTo(5000ms);
    EXPECT_EQ(b.reads(), readsBefore) << "no tick while paused";

    // Drops the ticks before the pause and the "paused" note, so that only what the steps cause is
    // left.
    b.observer.notes.clear();
    constexpr int steps = 10;
    for (int n = 0; n < steps; ++n) {
        b.run.step();
    }
    // Ten steps make ten reads but eleven ticks: the pulse at 1500 ms comes along with a step and
    // takes none of its own.
    EXPECT_EQ(b.reads(), readsBefore + steps);
    // The last scan before the pause ran at 960 ms; the steps run the scans from 1020 ms on, and the
    // pulse timer's tick at 1500 ms falls after the scan at 1500 ms, as it does in a running run.
    std::vector<std::string> ticks;
    std::copy_if(b.observer.notes.begin(), b.observer.notes.end(), std::back_inserter(ticks),
                 [](const std::string& note) { return !note.starts_with("write"); });
    EXPECT_THAT(ticks, ::testing::ElementsAre("scan 1020", "scan 1080", "scan 1140", "scan 1200", "scan 1260",
                                              "scan 1320", "scan 1380", "scan 1440", "scan 1500",
                                              "pulse 1500", "scan 1560"));
    // The first step lands on 1020 ms and nine more periods of 60 ms follow: 1020 + 540 = 1560.
    EXPECT_EQ(b.run.now(), 1560ms);

    b.run.shutdown();
    EXPECT_EQ(b.port.dataRegister(), 0) << "a paused run still shuts down with 0 on the data register";
}

TEST(Run, AnErrorEndsTheRunForGoodWithoutTheShutdownWrite) {
    RunBench b;
    b.load();
    // The scans at 60 and 120 ms succeed; the one at 180 ms is the first to meet the failing read.
    b.run.advanceTo(120ms);
    b.port.failReads = true;
    b.run.advanceTo(180ms);
    // Status 2 stands for a run ended by an error; a driver that does not start gives 1.
    EXPECT_EQ(b.run.exitStatus(), 2);
    EXPECT_FALSE(b.run.running());
    EXPECT_THAT(b.observer.notes, ::testing::Contains("error 999 Error calling vbIn\r\nPort is  889"));
    EXPECT_EQ(b.observer.notes.back(), "ended");

    // The log is shared by port, window and sound, so an unchanged size shows that none of the
    // three calls below reached any of them.
    const auto accesses = b.log.size();
    b.run.advanceTo(5000ms);
    b.run.press(Button::START);
    b.run.shutdown();
    EXPECT_EQ(b.log.size(), accesses) << "nothing reaches the port after the error";
}

TEST(Run, AControllerThatCannotGoOnEndsTheRunWithItsError) {
    RunBench b;
    int scans = 0;
    b.run.setController(
        [&scans] {
            // The third call, at 180 ms, throws. The controller runs before the plant within a
            // scan, so the plant has read the status only twice by then.
            if (++scans == 3) {
                throw RunError(firmwareStoppedError, "the firmware stopped: it went to sleep");
            }
        },
        scanPeriod);
    b.load();
    // Goes on to 600 ms, well past the stop at 180 ms, to show that the controller is not called
    // again: the count stays at 3.
    for (RunTime t = scanPeriod; t <= 600ms; t += scanPeriod) {
        b.run.advanceTo(t);
    }
    EXPECT_EQ(scans, 3);
    EXPECT_EQ(b.run.exitStatus(), 2);
    EXPECT_EQ(b.reads(), 2) << "the plant's tick at the stop does not run";
    EXPECT_THAT(b.observer.notes, ::testing::Contains("error 998 the firmware stopped: it went to sleep"));
}

TEST(Run, AControllerThatSeesEveryTickIsNeverSkippedHoweverLateTheRun) {
    for (const bool everyTick : {false, true}) {
        RunBench b;
        std::vector<RunTime> seen;
        b.run.setController([&] { seen.push_back(b.run.now()); }, scanPeriod, everyTick);
        b.load();
        // With 60 ms periods, 300 ms holds five scans. Without everyTick the late ones collapse
        // into one; with it all five run, and the plant's reads keep step with the controller's
        // calls.
        b.run.advanceTo(300ms, true); // five ticks late at once, as a busy machine delays a real timer
        EXPECT_EQ(seen.size(), everyTick ? 5U : 1U) << everyTick;
        EXPECT_EQ(b.reads(), everyTick ? 5 : 1) << everyTick;
    }
}

TEST(Run, ASerialLineFromTheControllersScanReachesEveryObserverAtTheScansTime) {
    RunBench b;
    NotingObserver second;
    b.run.addObserver(second);
    b.run.serialLine("before the start-up"); // nothing to tell yet
    int scans = 0;
    b.run.setController(
        [&] {
            // The second scan is at 120 ms, and the line carries that time although the run is
            // advanced to 180 ms in one call.
            if (++scans == 2) {
                b.run.serialLine("batch done");
            }
        },
        scanPeriod, true);
    b.load();
    // RunBench::load() clears the first observer's notes only.
    second.notes.clear();
    b.run.advanceTo(180ms);
    const auto serialNotes = [](const std::vector<std::string>& notes) {
        std::vector<std::string> serial;
        std::copy_if(notes.begin(), notes.end(), std::back_inserter(serial),
                     [](const std::string& note) { return note.starts_with("serial"); });
        return serial;
    };
    EXPECT_THAT(serialNotes(b.observer.notes), ::testing::ElementsAre("serial 120 batch done"));
    EXPECT_THAT(serialNotes(second.notes), ::testing::ElementsAre("serial 120 batch done"));
    b.run.shutdown();
    b.run.serialLine("after the end");
    EXPECT_THAT(serialNotes(b.observer.notes), ::testing::ElementsAre("serial 120 batch done"));
}

TEST(Run, ADriverThatDoesNotStartLeavesThePortUntouchedAndSaysWhy) {
    RunBench b;
    b.port.failStart = true;
    b.port.startFailure = "Cannot open the parallel port /dev/parport0: permission denied.";
    EXPECT_EQ(b.run.load(), Run::LoadResult::DriverFailed);
    EXPECT_EQ(b.run.exitStatus(), 1);
    EXPECT_EQ(b.run.startFailure().message(),
              "Cannot open the parallel port /dev/parport0: permission denied.");
    EXPECT_TRUE(b.port.dataWrites.empty());
    EXPECT_TRUE(b.sound.commands.empty());
    // Without a successful start even the shutdown's usual 0 is not written, so the list stays
    // empty.
    b.run.shutdown();
    EXPECT_TRUE(b.port.dataWrites.empty());
}

// The pasteurizing clock counts whole seconds of the run's clock: a wall clock stepped back or forward
// (a time server, the end of daylight saving) changes nothing, and midnight is counted through.
TEST(Run, ThePasteurizingClockFollowsTheRunNotTheWallClock) {
    const struct {
        const char* name;
        float startOfDay;
        float wallStep; // what the wall clock does once the pasteurizing clock runs
    } cases[] = {
        {"the wall clock steps back an hour", 12 * 3600.0F, -3600.0F},
        {"the wall clock steps forward an hour", 12 * 3600.0F, 3600.0F},
        {"the clock runs through midnight", 86400.0F - 4.0F, 0.0F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunBench b;
        // Set before load(), so the start-up already sees this time of day.
        b.clock.now = c.startOfDay;
        b.load();
        b.port.status = outputs::valve;
        RunTime t = 0ms;
        for (int n = 0; n < 15; ++n) {
            b.run.advanceTo(t += scanPeriod);
        }
        b.port.status = outputs::heater;
        // Advances scan by scan until the pasteurizing clock has started; that scan's time is the
        // zero point for the count below.
        while (b.run.state().oneshot_elapse == 0) {
            b.run.advanceTo(t += scanPeriod);
        }
        const RunTime hot = t;
        b.clock.now += c.wallStep;
        // 7500 ms is exactly 125 scans, so the loop stops at hot + 7500 ms. Half a second past the
        // seventh second keeps the expected "7" clear of the change to the next whole second,
        // while an hour's step leaking in would show at once.
        while (t < hot + 7500ms) {
            b.run.advanceTo(t += scanPeriod);
        }
        EXPECT_EQ(b.window.text(Indicator::Text_elapse), "7");
    }
}

} // namespace
} // namespace pasteurizer::testing
