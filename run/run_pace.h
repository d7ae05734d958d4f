#pragma once

#include "run/run_time.h"

#include <chrono>
#include <cmath>
#include <string>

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

    /// Where one turn of a driver takes a run that is at `runNow`: to the paced time, but no further
    /// than `turn` past `runNow`. A run paced faster than the machine ticks would otherwise run every
    /// due tick in one turn and never come back to its commands (a close, a pause) or its writer; cut
    /// short, the pace is anchored again where the turn ends, so the run goes as fast as the machine
    /// can and no faster, and achievedScale() says how fast that is.
    [[nodiscard]] RunTime turnTarget(RunTime runNow, RunTime turn, Steady::time_point wall = Steady::now()) {
        const RunTime paced = runTimeAt(wall);
        if (paced <= runNow + turn) {
            m_lagging = false;
            m_achieved = 0.0;
            return paced;
        }
        if (!m_lagging) {
            m_lagging = true;
            m_lagSinceWall = wall;
            m_lagSinceRun = runNow;
        }
        const std::chrono::duration<double> wallSpent = wall - m_lagSinceWall;
        if (wallSpent >= measuringTime) {
            const std::chrono::duration<double> runSpent = runNow - m_lagSinceRun;
            m_achieved = runSpent.count() / wallSpent.count();
        }
        anchor(runNow + turn, wall);
        return runNow + turn;
    }
    /// While the run lags behind its pace: how many times real time it goes, once measured over
    /// measuringTime; 0 while it keeps up (and before that).
    [[nodiscard]] double achievedScale() const { return m_achieved; }

    /// How long a lagging run is watched before its speed is told.
    static constexpr std::chrono::milliseconds measuringTime{250};

private:
    double m_scale;
    Steady::time_point m_anchorWall;
    RunTime m_anchorRun{0};
    bool m_lagging = false;
    Steady::time_point m_lagSinceWall;
    RunTime m_lagSinceRun{0};
    double m_achieved = 0.0;
};

/// The line that tells a user the run cannot keep the speed asked of it: on standard error once, and
/// (shorter) in the window's title.
[[nodiscard]] std::string laggingMessage(double achievedScale, double askedScale);
[[nodiscard]] std::string laggingTitle(double achievedScale);

} // namespace pasteurizer
