#pragma once

#include "run/run_time.h"

#include <chrono>
#include <cmath>

namespace pasteurizer {

/// The run's clock against the monotonic clock: from an anchor (a wall time and the run's time then),
/// run time goes `scale` times as fast as wall time. Anchored again after a pause, the time spent paused
/// does not count.
class RunPace {
public:
    using Steady = std::chrono::steady_clock;

    /// At `scale` (above 0) times real time.
    explicit RunPace(double scale)
        : m_scale(scale) {}

    /// From `wall` on, the run's time is `runNow`.
    void anchor(RunTime runNow, Steady::time_point wall = Steady::now()) {
        m_anchorWall = wall;
        m_anchorRun = runNow;
    }
    /// The run's time at wall time `wall`.
    [[nodiscard]] RunTime runTimeAt(Steady::time_point wall) const {
        const std::chrono::duration<double, RunTime::period> since = wall - m_anchorWall;
        return m_anchorRun + RunTime(static_cast<RunTime::rep>(since.count() * m_scale));
    }
    /// The wall time at which the run's time reaches `time`, rounded up to the clock's ticks: never
    /// before it.
    [[nodiscard]] Steady::time_point wallTimeOf(RunTime time) const {
        const std::chrono::duration<double, Steady::period> ahead(
            std::chrono::duration<double, Steady::period>(time - m_anchorRun).count() / m_scale);
        return m_anchorWall + Steady::duration(static_cast<Steady::rep>(std::ceil(ahead.count())));
    }
    [[nodiscard]] double scale() const { return m_scale; }

private:
    double m_scale;
    Steady::time_point m_anchorWall;
    RunTime m_anchorRun{0};
};

} // namespace pasteurizer
