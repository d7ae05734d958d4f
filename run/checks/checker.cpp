/*
 * Judges a run against rules by moving a small state machine per rule at every scan tick. The
 * constructor compiles the rules into `m_rules` and puts their outcomes in `m_outcomes` at the
 * same index, so the two lists must stay parallel. A tick samples the signals, evaluates the rules
 * still pending and then looks for values that were not numbers; serial lines arrive separately,
 * between samples. Verdicts go through `decide()`, which keeps the count of undecided rules that
 * lets later ticks return early. `finish()` settles what still waits, and `restart()` opens a new
 * judging with a new time origin.
 */
#include "run/checks/checker.h"

#include "run/run.h"
#include "run/run_duration.h"

#include <algorithm>

namespace pasteurizer {
namespace {

// Shared by the tick and the serial line handler, so a late line and a missing one give the same
// reason.
std::string serialTooLate(const std::string& text, RunTime within) {
    return "no serial line said \"" + text + "\" within " + formatRunTime(within);
}

} // namespace

// A rule with its conditions compiled, and what it remembers from tick to tick.
struct Checker::Active {
    CheckKind kind;
    std::vector<Condition> conditions;
    std::optional<RunTime> within;
    std::vector<bool> before;              // Response: the trigger; Sequence: each step, at the last tick
    std::size_t next = 0;                  // Sequence: the step awaited
    std::optional<RunTime> since;          // Response: the oldest trigger not yet answered
    std::optional<std::size_t> notANumber; // the first condition that was not a number at this tick
    std::string text;                      // SerialLine: what a line must hold
    std::vector<bool> evaluated;           // the conditions evaluated at this tick
    bool inRow = false;                    // evaluated at this tick

    // Whether condition `i` holds now; one whose value is not a number does not, and is noted. A step
    // without a number whose end value is one is found once the tick's row of evaluations is over.
    bool holds(std::size_t i) {
        const Condition::Value value = conditions[i].evaluateInRow();
        evaluated[i] = true;
        // Only the first such condition is kept, as the failure's reason names one.
        if (value == Condition::Value::NotANumber && !notANumber) {
            notANumber = i;
        }
        return value == Condition::Value::True;
    }
};

Checker::Checker(const Run& run, const CheckFile& file)
    : m_run(run)
    , m_sampler(run) {
    const auto variables = m_sampler.values().variables();
    for (const CheckRule& rule : file.rules) {
        Active active{rule.kind, {}, rule.within, std::vector<bool>(rule.conditions.size(), false), 0, {}, {},
                      {},        {}, false};
        const bool conditions = specOf(rule.kind).conditions;
        // A serial rule keeps its text in the place of a condition. It is searched for and not an
        // expression, so it must not reach the compiler; the rule ends up with no conditions and
        // no edge memory.
        if (!conditions) {
            active.text = rule.conditions[0];
            active.before.clear();
        }
        for (const std::string& text : conditions ? rule.conditions : std::vector<std::string>{}) {
            auto compiled = Condition::compile(text, variables);
            active.conditions.push_back(*std::move(compiled)); // loaded: it compiles
        }
        // Sized once the conditions are known, because `holds()` writes to it by index.
        active.evaluated.assign(active.conditions.size(), false);
        m_rules.push_back(std::move(active));
        CheckOutcome outcome;
        outcome.name = rule.name;
        outcome.rule = describeRule(rule);
        m_outcomes.push_back(std::move(outcome));
    }
    m_undecided = m_rules.size();
}

// Defined here, where `Active` is complete: the vector of them cannot be destroyed from the
// header, which only declares the type.
Checker::~Checker() = default;

void Checker::started() {
    sample();
}

void Checker::tickEnds(Timer timer) {
    // Ticks of other timers are ignored, so edges and limits are judged on scan ticks alone.
    if (timer == Timer::Scan) {
        sample();
    }
}

void Checker::ended(RunTime time) {
    finish(time);
}

void Checker::serialLine(RunTime time, std::string_view line) {
    if (m_undecided == 0 || m_finished) {
        return;
    }
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        const Active& rule = m_rules[i];
        if (rule.kind == CheckKind::SerialLine && m_outcomes[i].state == CheckState::Pending &&
            line.find(rule.text) != std::string_view::npos) {
            // The limit is tested here too, since a line can come after it but before the tick
            // that would notice. With a limit of 5 s from origin 0, a line at 5.00 s passes and
            // one at 5.02 s fails.
            if (rule.within && time - m_origin > *rule.within) {
                decide(m_outcomes[i], CheckState::Failed, serialTooLate(rule.text, *rule.within), time);
            } else {
                decide(m_outcomes[i], CheckState::Passed, {}, time);
            }
        }
    }
}

void Checker::sample() {
    if (m_undecided == 0 || m_finished) {
        return;
    }
    // Must come before the evaluations: the conditions read the values this call stores.
    m_sampler.sample();
    const RunTime now = m_run.now(); // the scan tick's time, or 0 at the start-up
    // The floating-point flags are looked at once for the whole tick: reading them after each condition
    // would cost more than the conditions themselves.
    Condition::beginRow();
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        Active& rule = m_rules[i];
        // Remembered before evaluating, because the rule may be decided in this tick and the later
        // search must still be able to overturn that verdict.
        rule.inRow = m_outcomes[i].state == CheckState::Pending;
        if (rule.inRow) {
            std::fill(rule.evaluated.begin(), rule.evaluated.end(), false);
            evaluate(rule, m_outcomes[i], now);
            if (rule.notANumber) {
                ruleError(rule, m_outcomes[i], now);
            }
        }
    }
    if (Condition::rowHadNoNumber()) {
        findStepsWithoutANumber(now);
    }
}

// A step of some condition at this tick had no number: each one evaluated is asked again on its own.
void Checker::findStepsWithoutANumber(RunTime now) {
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        Active& rule = m_rules[i];
        if (!rule.inRow || rule.notANumber) {
            continue;
        }
        for (std::size_t c = 0; c < rule.conditions.size(); ++c) {
            // Conditions skipped at this tick are not asked: the answer of a response rule may
            // have no number while no trigger waits for it, and that is no error.
            if (rule.evaluated[c] && rule.conditions[c].evaluate() == Condition::Value::NotANumber) {
                rule.notANumber = c;
                ruleError(rule, m_outcomes[i], now);
                break;
            }
        }
    }
}

void Checker::decide(CheckOutcome& outcome, CheckState state, std::string reason, RunTime at) {
    outcome.state = state;
    outcome.time = at;
    outcome.tick = m_run.scans();
    if (state == CheckState::Failed) {
        outcome.reason = std::move(reason);
        outcome.values = m_sampler.values().describe();
    }
    // Holds only for a pending outcome; deciding one twice would count it twice and stop the
    // sampling while other rules still wait.
    --m_undecided;
    ++m_changes;
}

void Checker::ruleError(const Active& rule, CheckOutcome& outcome, RunTime now) {
    std::string reason = rule.conditions[*rule.notANumber].text() + " " + std::string(noNumberWords);
    if (outcome.state == CheckState::Pending) {
        decide(outcome, CheckState::Failed, std::move(reason), now);
    } else { // decided at this very tick, on a value that was not one
        // Overwrites the verdict without `decide()`, which has already counted the rule and set
        // its time and tick. An always rule on 0/0 gets here: it first fails as not holding, then
        // this reason replaces that one.
        outcome.state = CheckState::Failed;
        outcome.reason = std::move(reason);
        outcome.values = m_sampler.values().describe();
    }
    outcome.ruleError = true;
}

void Checker::evaluate(Active& rule, CheckOutcome& outcome, RunTime now) {
    switch (rule.kind) {
    // Never and always rules can only fail on a tick; they pass in `finish()`.
    case CheckKind::Never:
        if (rule.holds(0)) {
            decide(outcome, CheckState::Failed, rule.conditions[0].text() + " holds", now);
        }
        return;
    case CheckKind::Always:
        if (!rule.holds(0)) {
            decide(outcome, CheckState::Failed, rule.conditions[0].text() + " does not hold", now);
        }
        return;
    case CheckKind::Eventually:
        if (rule.holds(0)) {
            decide(outcome, CheckState::Passed, {}, now);
        } else if (rule.within && now - m_origin > *rule.within) {
            decide(outcome, CheckState::Failed,
                   rule.conditions[0].text() + " did not hold within " + formatRunTime(*rule.within), now);
        }
        return;
    case CheckKind::Response: {
        const bool trigger = rule.holds(0);
        // Only a rise starts the wait, and a second rise during it does not move the start. With a
        // limit of 2 s, rises at 10 s and 11 s leave `since` at 10 s; at 12 s the rule still
        // waits, and the first sample after that without the answer fails it.
        if (trigger && !rule.before[0] && !rule.since) {
            rule.since = now;
        }
        rule.before[0] = trigger;
        // The answer may hold in the same tick as the trigger. Once answered, a trigger that stays
        // true does not start a new wait; it must fall and rise again.
        if (rule.since && rule.holds(1)) {
            rule.since.reset();
        } else if (rule.since && now - *rule.since > *rule.within) {
            decide(outcome, CheckState::Failed,
                   rule.conditions[1].text() + " did not follow " + rule.conditions[0].text() + " (at " +
                       formatRunTime(*rule.since) + ") within " + formatRunTime(*rule.within),
                   now);
        }
        return;
    }
    case CheckKind::SerialLine:
        if (rule.within && now - m_origin > *rule.within) {
            decide(outcome, CheckState::Failed, serialTooLate(rule.text, *rule.within), now);
        }
        return;
    case CheckKind::Sequence:
        // Goes through every step even after a verdict, so that several can come in one tick in
        // their order. For steps A, B, C, if A and B rise together, `next` goes from 0 to 2; if C
        // rises while B is awaited, the rule fails. A step already passed may rise again freely.
        for (std::size_t i = 0; i < rule.conditions.size(); ++i) {
            const bool holds = rule.holds(i);
            const bool rose = holds && !rule.before[i];
            rule.before[i] = holds;
            if (rose && i == rule.next) {
                ++rule.next;
            } else if (rose && i > rule.next && outcome.state == CheckState::Pending) {
                decide(outcome, CheckState::Failed,
                       rule.conditions[i].text() + " came before " + rule.conditions[rule.next].text(), now);
            }
        }
        if (rule.next == rule.conditions.size() && outcome.state == CheckState::Pending) {
            decide(outcome, CheckState::Passed, {}, now);
        }
        return;
    }
}

void Checker::finish(RunTime time) {
    if (m_finished) {
        return;
    }
    // The end is never stamped earlier than the time the run has reached.
    const RunTime at = std::max(m_run.now(), time);
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        CheckOutcome& outcome = m_outcomes[i];
        if (outcome.state != CheckState::Pending) {
            continue;
        }
        // Set for passes as well as failures, and what `anyFailedOnItsOwn()` uses to tell them
        // from verdicts of a tick.
        outcome.atEnd = true;
        const Active& rule = m_rules[i];
        switch (rule.kind) {
        case CheckKind::Never:
        case CheckKind::Always:
        case CheckKind::Response: // a trigger still within its time at the end is not held against it
            decide(outcome, CheckState::Passed, {}, at);
            break;
        case CheckKind::Eventually:
            decide(outcome, CheckState::Failed, "the run ended before " + rule.conditions[0].text() + " held",
                   at);
            break;
        case CheckKind::Sequence:
            // A sequence still pending has a step left, so `next` is a valid index here.
            decide(outcome, CheckState::Failed,
                   "the run ended before " + rule.conditions[rule.next].text() + " came", at);
            break;
        case CheckKind::SerialLine:
            decide(outcome, CheckState::Failed,
                   "the run ended before a serial line said \"" + rule.text + "\"", at);
            break;
        }
    }
    m_finished = true;
    ++m_changes;
}

void Checker::restart() {
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        Active& rule = m_rules[i];
        // With the last values forgotten, a condition already true at the restart counts as a rise
        // at the next sample.
        std::fill(rule.before.begin(), rule.before.end(), false);
        rule.next = 0;
        rule.since.reset();
        CheckOutcome& outcome = m_outcomes[i];
        outcome.state = CheckState::Pending;
        outcome.time = RunTime{0};
        outcome.tick = 0;
        outcome.reason.clear();
        outcome.values.clear();
        outcome.atEnd = false;
    }
    m_undecided = m_rules.size();
    // Limits of eventually and serial rules count from here: after a restart at 60 s, a limit of 5
    // s runs out at 65 s.
    m_origin = m_run.now();
    m_finished = false;
    ++m_changes;
}

bool Checker::anyFailedOnItsOwn(const std::vector<CheckOutcome>& outcomes) {
    // A rule that failed for lack of a number counts too, as that is found on a tick.
    return std::any_of(outcomes.begin(), outcomes.end(),
                       [](const CheckOutcome& o) { return o.state == CheckState::Failed && !o.atEnd; });
}

bool Checker::anyFailed() const {
    return std::any_of(m_outcomes.begin(), m_outcomes.end(),
                       [](const CheckOutcome& o) { return o.state == CheckState::Failed; });
}

} // namespace pasteurizer
