#pragma once

#include "run/checks/check_feed.h"
#include "run/checks/checker.h"
#include "run/qt/feed_pump.h"
#include "window/checks/batch_checks.h"

#include <QAction>
#include <QLabel>
#include <QTableWidget>
#include <QWidget>
#include <vector>

namespace pasteurizer::qt {

/// The Checks window: each rule of the check file with its state as the run goes (pending, passed, or
/// failed at t = … with the tick and the reason), refreshed whenever an outcome moves. Judged batch by
/// batch (setBatches), it says above the rules what each batch came to and how the present one stands.
/// Long reasons wrap; the window grows to show every rule, as far as the screen allows.
class ChecksWindow final : public QWidget {
public:
    /// Shows `checker`'s outcomes; `checker` must outlive the window.
    explicit ChecksWindow(const Checker& checker, QWidget* parent = nullptr);

    /// Checks (Ctrl+K): shows the window and brings it to the front; for the main window's shortcuts.
    QAction open;

    /// Reads the outcomes (and the batches, when given) from the run's feed through `pump` whenever they
    /// move, for a run that ticks on another thread; without, refresh() reads the checker itself. All
    /// must outlive the window.
    void follow(FeedPump& pump, CheckFeed& outcomes, BatchFeed* batches = nullptr);
    /// The batches the run is judged by, which must outlive the window; without, the run is one whole.
    void setBatches(const BatchChecks& batches) {
        m_batches = &batches;
        m_shown = ~std::uint64_t{0}; // shown again, with the summary
    }
    /// Reads the outcomes again now from the checker, on the run's own thread (a run that ticks on the
    /// window's thread).
    void refresh();

private:
    struct Seen {
        std::uint64_t changes = 0;
        std::vector<CheckOutcome> outcomes;
        std::vector<BatchChecks::Batch> batches;
        int current = 0;
        RunTime start{0};
    };
    void showOutcomes(const Seen& seen);
    void readFeed();
    void fitToRows();

    const Checker& m_checker;
    const BatchChecks* m_batches = nullptr;
    CheckFeed* m_outcomesFeed = nullptr; // the feed's parts, when the window follows it
    BatchFeed* m_batchesFeed = nullptr;
    QLabel m_summary;
    QTableWidget m_table;
    std::uint64_t m_shown = ~std::uint64_t{0};
};

} // namespace pasteurizer::qt
