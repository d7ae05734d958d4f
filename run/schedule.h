#pragma once

#include "run/run_time.h"

#include <array>

namespace pasteurizer {

/// When the run's timers tick. Each timer ticks at whole multiples of its period on the run's clock, so
/// no timer drifts however late its ticks run. The first ticks come one period after the start.
///
/// A timer that has fallen more than a period behind ticks once, at the latest time it was due, and
/// goes on from there: a late tick runs when the run gets to it and missed ticks are not made up, unless
/// the caller asks for every tick (a run on the run's own clock, which must give the same ticks at any
/// speed).
class Schedule {
public:
    /// A tick that is due.
    struct Due {
        Timer timer;
        RunTime time;
    };

    Schedule();

    /// Gives a controller on the run's clock a scan every `period`; zero takes it away.
    void setControllerPeriod(RunTime period);

    /// The next tick of any timer: the earliest, and at equal times in the order of `Timer`.
    [[nodiscard]] Due next() const;

    /// The next tick due at or before `now`, taken off the schedule; false when none is. With
    /// `skipMissed`, a timer more than a period late is given its latest due time and its earlier missed
    /// ticks are dropped.
    [[nodiscard]] bool take(RunTime now, bool skipMissed, Due& due);

private:
    static constexpr std::size_t timerCount = 3;
    std::array<RunTime, timerCount> m_period{};
    std::array<RunTime, timerCount> m_next{}; // zero period: the timer is off
};

} // namespace pasteurizer
