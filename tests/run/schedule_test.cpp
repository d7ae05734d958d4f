// When the run's timers tick: on whole multiples of their periods, in a fixed order at equal times, and
// a late timer once, with its missed ticks dropped unless every tick is asked for.

#include "run/run_pace.h"
#include "run/schedule.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pasteurizer {
namespace {

using namespace std::chrono_literals;

// The ticks taken up to `until`, as "S60" (scan at 60 ms), "P500", "C25".
std::string ticksUntil(Schedule& schedule, RunTime until, bool skipMissed) {
    std::string ticks;
    Schedule::Due due{};
    while (schedule.take(until, skipMissed, due)) {
        const char kind = due.timer == Timer::Scan ? 'S' : due.timer == Timer::Pulse ? 'P' : 'C';
        ticks += kind +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(due.time).count()) +
                 " ";
    }
    return ticks;
}

TEST(Schedule, TimersTickOnWholeMultiplesOfTheirPeriodsInAFixedOrder) {
    const struct {
        const char* name;
        RunTime controller;
        RunTime until;
        bool skipMissed;
        std::string ticks;
    } cases[] = {
        {"scan and pulse", 0ms, 600ms, false, "S60 S120 S180 S240 S300 S360 S420 S480 P500 S540 S600 "},
        {"a controller before the scan at equal times", 25ms, 300ms, false,
         "C25 C50 S60 C75 C100 S120 C125 C150 C175 S180 C200 C225 S240 C250 C275 C300 S300 "},
        {"late by more than a period: once, at the latest due time", 0ms, 185ms, true, "S180 "},
        {"late with every tick asked for: all of them, in order", 0ms, 185ms, false, "S60 S120 S180 "},
        {"at 3 s the scan comes before the pulse", 0ms, 3000ms, true, "S3000 P3000 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Schedule schedule;
        schedule.setControllerPeriod(c.controller);
        if (std::string(c.name).starts_with("at 3 s")) {
            static_cast<void>(ticksUntil(schedule, 2990ms, false));
        }
        EXPECT_EQ(ticksUntil(schedule, c.until, c.skipMissed), c.ticks);
    }
}

TEST(Schedule, ALateTickDoesNotMoveTheTicksAfterIt) {
    Schedule schedule;
    static_cast<void>(ticksUntil(schedule, 70ms, true)); // the tick due at 60 ms ran at 70 ms
    EXPECT_EQ(schedule.next().time, 120ms);
    static_cast<void>(ticksUntil(schedule, 1000ms, true));
    EXPECT_EQ(schedule.next().time, 1020ms) << "no drift, whatever ran late";
}

// The run's clock against the wall clock, at several scales, anchored at run time 1 s: the run time a
// wall time gives, and the wall time a run time comes at, never before it.
TEST(RunPaceAnchor, FollowsTheWallClockTimesTheScaleAndWakesNeverEarly) {
    struct Case {
        double scale;
        std::chrono::nanoseconds wallSince;
        RunTime runTime;
    };
    for (const Case& c : {Case{1.0, 250ms, 1250ms}, Case{2.0, 250ms, 1500ms}, Case{0.5, 250ms, 1125ms},
                          Case{1000.0, 60us, 1060ms}, Case{3.0, 20ms, 1060ms}}) {
        RunPace pace(c.scale);
        const RunPace::Steady::time_point anchor{std::chrono::hours(5)};
        pace.anchor(1s, anchor);
        EXPECT_EQ(pace.runTimeAt(anchor + c.wallSince), c.runTime) << "scale " << c.scale;
        const auto due = pace.wallTimeOf(c.runTime);
        EXPECT_GE(pace.runTimeAt(due), c.runTime) << "scale " << c.scale << ": woken before it";
        EXPECT_LE(due - anchor, c.wallSince + 1ns) << "scale " << c.scale;
    }
    RunPace paused(1.0);
    paused.anchor(3s, RunPace::Steady::time_point{std::chrono::hours(7)});
    EXPECT_EQ(paused.runTimeAt(RunPace::Steady::time_point{std::chrono::hours(7)} + 60ms), 3060ms)
        << "anchored again after a pause: the time paused does not count";
}

// A run paced at a million times real time on a machine that ticks it at 6,000: each turn goes one turn
// further and no more, the pace follows the run rather than running away, the speed achieved is told
// once it has been measured, and a run that catches up again is no longer lagging.
TEST(RunPaceTurn, ARunThatCannotKeepItsPaceGoesOneTurnAtATimeAndSaysHowFastItGoes) {
    constexpr RunTime turn = 6s;    // a hundred ticks
    constexpr auto turnTakes = 1ms; // this machine: 6 s of the run in 1 ms, 6,000 times real time
    RunPace pace(1e6);
    RunPace::Steady::time_point wall{std::chrono::hours(2)};
    pace.anchor(0s, wall);
    RunTime run = 0s;
    for (int turns = 0; turns < 400; ++turns) {
        wall += turnTakes;
        const RunTime target = pace.turnTarget(run, turn, wall);
        ASSERT_EQ(target, run + turn) << "turn " << turns << ": cut to one turn";
        run = target;
        const bool measured = turns * turnTakes >= RunPace::measuringTime;
        if (measured) {
            EXPECT_NEAR(pace.achievedScale(), 6000.0, 30.0) << "turn " << turns;
        } else {
            EXPECT_EQ(pace.achievedScale(), 0.0) << "turn " << turns << ": not yet measured";
        }
    }
    EXPECT_LE(pace.runTimeAt(wall) - run, turn) << "the pace stays with the run";

    // Asked for a pace it keeps (here: the machine stood still for a while), it is on time again.
    RunPace slow(1000.0);
    slow.anchor(run, wall);
    EXPECT_EQ(slow.turnTarget(run, turn, wall + 3ms), run + 3s);
    EXPECT_EQ(slow.achievedScale(), 0.0);
    EXPECT_EQ(pace.turnTarget(run, turn, wall), run) << "no time gone: nothing to run";
    EXPECT_EQ(pace.achievedScale(), 0.0) << "caught up: no longer lagging";
}

} // namespace
} // namespace pasteurizer
