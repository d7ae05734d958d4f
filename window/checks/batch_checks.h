#pragma once

#include "run/batch_end.h"
#include "run/checks/checker.h"
#include "run/run.h"
#include "run/run_feed.h"
#include "run/run_observer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pasteurizer {

/// Judges a window run batch by batch: the operator runs batch after batch, and each is judged on its
/// own. A batch begins with START (pressed while no batch runs), or where the controller starts it
/// itself (firmware told "start" on its serial line, a program that needs no button): at the status read
/// that shows one of its outputs on after one that showed them all off. It ends once the tank has drained
/// after a pasteurizing period and the controller has had its settling ticks (settlingTicks), as
/// `--until batch` ends a run; the checker's rules then start again,
/// their times counted from the batch's START, and what a batch left is kept for the summary. Follows
/// the run on the run's thread, after the checker.
class BatchChecks final : public RunObserver {
public:
    /// What a batch came to.
    struct Batch {
        int number = 0;
        RunTime start{0};
        std::size_t passed = 0;
        std::size_t failed = 0;
        std::size_t rules = 0;
        bool finished = true; // false: the run ended before the batch did
    };

    /// Room for this many batches is made at once, so that a batch's end on a tick allocates nothing.
    static constexpr std::size_t batchRoom = 256;

    /// For `run`, judged by `checker`; both must outlive it.
    BatchChecks(const Run& run, Checker& checker);

    void pressed(Button button, RunTime time) override;
    void statusRead(std::uint8_t status) override;
    void tickEnds(Timer timer) override;
    void ended(RunTime time) override;

    /// The batches judged to their end, in order.
    [[nodiscard]] const std::vector<Batch>& batches() const { return m_batches; }
    /// The batch being judged now; 0 before the first START and between batches.
    [[nodiscard]] int current() const { return m_inBatch ? m_number : 0; }
    /// When the batch being judged began: its START.
    [[nodiscard]] RunTime currentStart() const { return m_start; }
    /// Counts the changes, for a display that refreshes when they move.
    [[nodiscard]] std::uint64_t changes() const { return m_changes; }

private:
    void begin(RunTime time);
    void close(bool finished);

    const Run& m_run;
    Checker& m_checker;
    std::vector<Batch> m_batches;
    int m_number = 0;
    bool m_inBatch = false;
    bool m_outputsOff = false; // the last status read between batches showed every output off
    BatchEnd m_batchEnd{settlingTicks};
    RunTime m_start{0};
    std::uint64_t m_changes = 0;
};

/// The batches as the run's feed carries them, for the Checks window's summary.
struct BatchesView {
    std::vector<BatchChecks::Batch> batches; // judged to their end, in order
    int current = 0;                         // the batch being judged; 0 for none
    RunTime start{0};                        // its START
    std::uint64_t changes = 0;
};

/// The batches in the run's feed. Every copy has room for BatchChecks::batchRoom batches before the run
/// starts.
class BatchFeed final : public FeedPartOf<BatchesView> {
public:
    /// Follows `batches`, which must outlive it; publishes with `feed`. Before the run's thread starts.
    BatchFeed(const BatchChecks& batches, RunFeed& feed);

private:
    bool refresh(BatchesView& now) override;

    const BatchChecks& m_batches;
    bool m_first = true;
};

/// A batch's line of the summary: "Batch 1: 12/12 passed", "Batch 2: 10/12 passed, 2 failed",
/// "Batch 3 (the run ended before it did): 11/12 passed, 1 failed".
std::string describeBatch(const BatchChecks::Batch& batch);

/// The line of the batch being judged: "Batch 2 (from t = 40.10 s): 3 passed, 9 pending"; before the
/// first START "Waiting for START: each batch is judged from its START".
std::string describeCurrent(int number, RunTime start, const std::vector<CheckOutcome>& outcomes);

} // namespace pasteurizer
