/*
 * Splits one run into batches and has the checker judge each afresh. Between batches, a START or a
 * rise of the controller's outputs opens the next one through begin(). The Scan tick that
 * completes it, or the end of the run, goes through close(), which stores its totals. The change
 * counter moves at both points, and BatchFeed compares it with the one in its view to decide
 * whether to copy the batches out again.
 */
#include "window/checks/batch_checks.h"

#include "plant/signal_map.h"

#include <algorithm>
#include <cstdio>

namespace pasteurizer {
namespace {

std::size_t countOf(const std::vector<CheckOutcome>& outcomes, CheckState state) {
    return static_cast<std::size_t>(std::count_if(
        outcomes.begin(), outcomes.end(), [state](const CheckOutcome& o) { return o.state == state; }));
}

// The count is taken as microseconds: 40100000 gives "40.10 s".
std::string seconds(RunTime time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(time.count()) / 1e6);
    return text;
}

} // namespace

BatchChecks::BatchChecks(const Run& run, Checker& checker)
    : m_run(run)
    , m_checker(checker) {
    m_batches.reserve(batchRoom);
}

void BatchChecks::pressed(Button button, RunTime time) {
    if (button != Button::START || m_inBatch) {
        return; // a START while a batch runs is that batch's
    }
    begin(time);
}

void BatchChecks::statusRead(std::uint8_t status) {
    if (m_inBatch) {
        return;
    }
    // A batch begins here only on a change from all off to some on, so outputs already on at the
    // first read begin nothing.
    const bool off = signal::outputsIn(status) == signal::ControllerOutputs{};
    if (!off && m_outputsOff) {
        begin(m_run.now()); // before the checker's sample at this tick's end, which then sees the rise
    }
    m_outputsOff = off;
}

void BatchChecks::begin(RunTime time) {
    m_checker.restart();
    ++m_number;
    m_inBatch = true;
    m_batchEnd.restart();
    m_start = time;
    ++m_changes;
}

void BatchChecks::tickEnds(Timer timer) {
    if (timer != Timer::Scan || !m_inBatch) {
        return;
    }
    if (m_batchEnd.endsWith(m_run.state())) {
        // The checker finishes first because close() counts the outcomes as they stand at that
        // moment.
        m_checker.finish(m_run.now());
        close(true);
    }
}

void BatchChecks::ended(RunTime time) {
    if (m_inBatch) {
        m_checker.finish(time);
        close(false);
    }
}

void BatchChecks::close(bool finished) {
    const std::vector<CheckOutcome>& outcomes = m_checker.outcomes();
    // The counts must be copied now: the next begin() restarts the checker. Beyond batchRoom
    // entries this push can allocate.
    m_batches.push_back({m_number, m_start, countOf(outcomes, CheckState::Passed),
                         countOf(outcomes, CheckState::Failed), outcomes.size(), finished});
    m_inBatch = false;
    m_outputsOff = false; // the next batch begins once the controller has switched everything off
    ++m_changes;
}

std::string describeBatch(const BatchChecks::Batch& batch) {
    std::string text = "Batch " + std::to_string(batch.number);
    if (!batch.finished) {
        text += " (the run ended before it did)";
    }
    text += ": " + std::to_string(batch.passed) + "/" + std::to_string(batch.rules) + " passed";
    if (batch.failed != 0) {
        text += ", " + std::to_string(batch.failed) + " failed";
    }
    return text;
}

std::string describeCurrent(int number, RunTime start, const std::vector<CheckOutcome>& outcomes) {
    if (number == 0) {
        return "Waiting for START: each batch is judged from its START";
    }
    std::string text = "Batch " + std::to_string(number) + " (from t = " + seconds(start) +
                       "): " + std::to_string(countOf(outcomes, CheckState::Passed)) + " passed";
    // Failures are named only when there are some, while pending is given even at 0.
    if (const std::size_t failed = countOf(outcomes, CheckState::Failed); failed != 0) {
        text += ", " + std::to_string(failed) + " failed";
    }
    return text + ", " + std::to_string(countOf(outcomes, CheckState::Pending)) + " pending";
}

BatchFeed::BatchFeed(const BatchChecks& batches, RunFeed& feed)
    : m_batches(batches) {
    prepare([](BatchesView& view) { view.batches.reserve(BatchChecks::batchRoom); });
    feed.addPart(*this);
}

bool BatchFeed::refresh(BatchesView& now) {
    // Before any batch both counters are 0 and would compare equal, so m_first forces the first
    // view out. Later calls copy only after a begin() or close().
    if (!m_first && now.changes == m_batches.changes()) {
        return false;
    }
    m_first = false;
    now.batches = m_batches.batches();
    now.current = m_batches.current();
    now.start = m_batches.currentStart();
    now.changes = m_batches.changes();
    return true;
}

} // namespace pasteurizer
