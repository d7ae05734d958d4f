#pragma once

#include "run/checks/check_file.h"
#include "run/run_observer.h"
#include "run/signals/condition.h"
#include "run/signals/signal_sampler.h"
#include "window/indicators.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pasteurizer {

class Run;

/// Where a rule stands.
enum class CheckState { Pending, Passed, Failed };

/// A rule's outcome so far.
struct CheckOutcome {
    std::string name;
    std::string rule; // the rule as text
    CheckState state = CheckState::Pending;
    RunTime time{0};        // when it passed or failed
    std::uint32_t tick = 0; // the scan tick it passed or failed at
    std::string reason;     // a failure: what went wrong
    std::string values;     // a failure: the signals at that tick
    bool ruleError = false; // a failure of the rule itself: a condition was not a number (0/0, 1/0)
    bool atEnd = false;     // decided when the judging ended (a rule still waiting then), not by a tick
};

/// Judges a run by the rules of a check file as it goes. At the end of every scan tick (and the start-up,
/// as tick 0) it samples the run's signals into doubles, to which every condition was bound when it was
/// compiled, and moves each undecided rule on; at the end of the run the rules still waiting are decided.
class Checker final : public Indicators, public RunObserver {
public:
    /// Judges `run` (which must outlive it) by `file`, whose expressions must compile (loadCheckFile).
    Checker(const Run& run, const CheckFile& file);
    ~Checker() override;
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    // The shown values, from the logic's writes to the window.
    void setText(Indicator id, std::string_view text) override { m_sampler.setText(id, text); }
    void setBackColor(Indicator /*id*/, Colour /*colour*/) override {}
    void setFillColor(Indicator /*id*/, Colour /*colour*/) override {}

    // The run as it goes.
    void started() override;
    void tickEnds(Timer timer) override;
    void statusRead(std::uint8_t status) override { m_sampler.statusRead(status); }
    void dataWritten(std::uint8_t data) override { m_sampler.dataWritten(data); }
    /// An eventually_serial rule still waiting passes at a line that holds its text.
    void serialLine(RunTime time, std::string_view line) override;
    void ended(RunTime time) override;

    /// Ends the judging at `time` if the run has not: rules still waiting are decided. Runs once (until
    /// the next restart).
    void finish(RunTime time);
    /// Judges again from now on, as a new batch: every rule pending and without memory of what came
    /// before, its times (`within`) counted from now. The judging of a headless run never restarts.
    void restart();
    /// The run time the rules' times count from: the start-up, or the last restart.
    [[nodiscard]] RunTime origin() const { return m_origin; }

    [[nodiscard]] const std::vector<CheckOutcome>& outcomes() const { return m_outcomes; }
    [[nodiscard]] bool finished() const { return m_finished; }
    /// True when a rule failed.
    [[nodiscard]] bool anyFailed() const;
    /// True when a rule failed by what happened in the run, not for being still undecided at its end.
    [[nodiscard]] static bool anyFailedOnItsOwn(const std::vector<CheckOutcome>& outcomes);
    /// Counts the changes of any outcome, for a display that refreshes when it moves.
    [[nodiscard]] std::uint64_t changes() const { return m_changes; }
    /// The signals as the last sample took them.
    [[nodiscard]] const RunSignals& sampled() const { return m_sampler.values(); }

private:
    struct Active;

    void sample();
    void evaluate(Active& rule, CheckOutcome& outcome, RunTime now);
    void findStepsWithoutANumber(RunTime now);
    // A condition of the rule was not a number at this tick: the rule is in error, whatever it decided.
    void ruleError(const Active& rule, CheckOutcome& outcome, RunTime now);
    // Settles a rule at `at`, in the scan tick the run is at.
    void decide(CheckOutcome& outcome, CheckState state, std::string reason, RunTime at);

    const Run& m_run;
    SignalSampler m_sampler; // the signals every condition is bound to
    std::vector<Active> m_rules;
    std::vector<CheckOutcome> m_outcomes;
    std::size_t m_undecided = 0;
    std::uint64_t m_changes = 0;
    RunTime m_origin{0};
    bool m_finished = false;
};

} // namespace pasteurizer
