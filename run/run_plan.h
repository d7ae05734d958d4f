#pragma once

#include "run/batch_end.h"
#include "run/run.h"
#include "run/run_observer.h"

#include <optional>
#include <string_view>
#include <vector>

namespace pasteurizer {

/// When a run ends by itself (--until).
struct RunEnd {
    enum class Kind {
        Never, // only when told to, or on an error
        Batch, // the tank drained after a pasteurizing period and settled (settlingTicks), or the first error
        Time,  // at `time` of run time, or the first error
    };
    Kind kind = Kind::Never;
    RunTime time{0};
};

/// Reads an --until value: "batch", or a time such as "90s" or "1500 ticks". Empty when it is neither.
std::optional<RunEnd> parseRunEnd(std::string_view text);

/// A run without an operator: START pressed at set times, as the mouse would press it, and an end the
/// run comes to by itself. The plan moves the run's clock for whoever drives it (a test's hand, or the
/// headless driver's timer) and stops it on the tick its end comes with, so that a run gives the same
/// ticks however its driver cuts its time into steps.
class RunPlan final : public RunObserver {
public:
    /// For `run`, which must outlive the plan; `presses` are run times, in any order.
    RunPlan(Run& run, std::vector<RunTime> presses, RunEnd end);

    /// Moves the run to `time`, pressing START at each press time on the way (after the ticks due at
    /// that time), and no further than the end.
    void advanceTo(RunTime time, bool skipMissed = false);
    /// True once the end has come, the run has ended or failed, the cap was reached, or finish() was
    /// called.
    [[nodiscard]] bool finished() const {
        return m_finished || !m_run.running() ||
               (m_end.kind == RunEnd::Kind::Time && m_run.now() >= m_end.time) || m_run.now() >= m_cap;
    }
    /// Stops the run at `cap` of run time if its end has not come by then (--max-run).
    void setCap(RunTime cap) { m_cap = cap; }
    /// True when the run was stopped at the cap, before its end came.
    [[nodiscard]] bool capped() const { return m_capped; }
    /// Ends the plan now (a termination signal, the window closed).
    void finish() { m_finished = true; }
    /// The next run time at which the plan has something to do (a press, or the end); the end of time
    /// when nothing is planned.
    [[nodiscard]] RunTime nextStop() const;

    void tickEnds(Timer timer) override;
    void errorRaised(int number, std::string_view message) override;

private:
    Run& m_run;
    std::vector<RunTime> m_presses;
    std::size_t m_nextPress = 0;
    RunEnd m_end;
    BatchEnd m_batchEnd{settlingTicks};
    bool m_finished = false;
    RunTime m_cap = RunTime::max();
    bool m_capped = false;
};

} // namespace pasteurizer
