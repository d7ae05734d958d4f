/*
 * Shows the rules' outcomes in a table, with a summary of the batches above it when the run is
 * judged by batches. The data comes either straight from the checker through refresh(), or, after
 * follow(), from the run's feed through readFeed(). Both gather it in a Seen with a change mark,
 * skip the work when the mark equals m_shown, and end in showOutcomes(), which fills the widgets
 * and then fits the window to them.
 */
#include "window/checks/qt/checks_window.h"

#include "run/checks/check_report.h"

#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace pasteurizer::qt {
namespace {

QColor colourOf(CheckState state) {
    switch (state) {
    case CheckState::Pending:
        return {Qt::black};
    case CheckState::Passed:
        return {Qt::darkGreen};
    case CheckState::Failed:
        return {Qt::red};
    }
    return {Qt::black};
}

} // namespace

ChecksWindow::ChecksWindow(const Checker& checker, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , open(QStringLiteral("Checks"))
    , m_checker(checker) {
    setObjectName(QStringLiteral("ChecksWindow"));
    setWindowTitle(QStringLiteral("Checks"));
    m_table.setObjectName(QStringLiteral("ChecksTable"));
    m_table.setColumnCount(3);
    m_table.setHorizontalHeaderLabels(
        {QStringLiteral("Check"), QStringLiteral("State"), QStringLiteral("Rule")});
    m_table.setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table.verticalHeader()->hide();
    m_table.horizontalHeader()->setStretchLastSection(true);
    // Wrapping without eliding lets a long text be read in full, at the price of rows of differing
    // height, which showOutcomes() and fitToRows() measure.
    m_table.setWordWrap(true);
    m_table.setTextElideMode(Qt::ElideNone);
    m_summary.setObjectName(QStringLiteral("ChecksSummary"));
    m_summary.setWordWrap(true);
    m_summary.setContentsMargins(6, 4, 6, 4);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(&m_summary);
    layout->addWidget(&m_table);
    resize(720, 360);

    open.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    open.setShortcutContext(Qt::WindowShortcut);
    QObject::connect(&open, &QAction::triggered, this, [this] {
        show();
        raise();
        activateWindow();
    });
    // m_shown starts at the largest value, so a change count of 0 still fills the table here.
    refresh();
}

void ChecksWindow::refresh() {
    // Once follow() has been called the checker is no longer read directly, as it may be changing
    // on another thread.
    if (m_outcomesFeed != nullptr) {
        readFeed();
        return;
    }
    // One mark covers both sources: 5 checker changes and 2 batch changes give 7.
    const std::uint64_t changes = m_checker.changes() + (m_batches != nullptr ? m_batches->changes() : 0);
    if (changes == m_shown) {
        return;
    }
    Seen seen{changes, m_checker.outcomes(), {}, 0, RunTime{0}};
    if (m_batches != nullptr) {
        seen.batches = m_batches->batches();
        seen.current = m_batches->current();
        seen.start = m_batches->currentStart();
    }
    showOutcomes(seen);
}

void ChecksWindow::follow(FeedPump& pump, CheckFeed& outcomes, BatchFeed* batches) {
    m_outcomesFeed = &outcomes;
    m_batchesFeed = batches;
    // Feed versions and the change counts used by refresh() are different scales, so an old mark
    // could match by chance; clearing it forces the next published view to be shown.
    m_shown = ~std::uint64_t{0};
    pump.addReader([this](const RunSnapshot& /*snapshot*/) { readFeed(); });
}

// What the feed holds now, shown when it moved.
void ChecksWindow::readFeed() {
    m_outcomesFeed->take();
    if (m_batchesFeed != nullptr) {
        m_batchesFeed->take();
    }
    // The batches' version sits above the low 32 bits, so the two can't cancel or be confused as
    // in a plain sum: outcomes 3 and batches 2 give 2 * 2^32 + 3, while 2 and 3 give another mark.
    const std::uint64_t changes =
        m_outcomesFeed->version() + (m_batchesFeed != nullptr ? m_batchesFeed->version() << 32U : 0);
    if (changes == m_shown || m_outcomesFeed->version() == 0) {
        return; // nothing new, or nothing published yet
    }
    Seen seen{changes, m_outcomesFeed->view().outcomes, {}, 0, RunTime{0}};
    if (m_batchesFeed != nullptr) {
        const BatchesView& batches = m_batchesFeed->view();
        seen.batches = batches.batches;
        seen.current = batches.current;
        seen.start = batches.start;
    }
    showOutcomes(seen);
}

void ChecksWindow::showOutcomes(const Seen& seen) {
    m_shown = seen.changes;
    const std::vector<CheckOutcome>& outcomes = seen.outcomes;
    // The summary depends on setBatches(), not on the batches' feed: a feed given to follow()
    // alone leaves it hidden.
    if (m_batches != nullptr) {
        QStringList lines;
        for (const BatchChecks::Batch& batch : seen.batches) {
            lines << QString::fromStdString(describeBatch(batch));
        }
        // Between batches the finished ones stand alone. With none finished and none running,
        // current is 0 and the line asks for START.
        if (seen.current != 0 || seen.batches.empty()) {
            lines << QString::fromStdString(describeCurrent(seen.current, seen.start, outcomes));
        }
        m_summary.setText(lines.join(QLatin1Char('\n')));
    }
    m_summary.setVisible(m_batches != nullptr);
    m_table.setRowCount(static_cast<int>(outcomes.size()));
    for (int row = 0; row < static_cast<int>(outcomes.size()); ++row) {
        const CheckOutcome& o = outcomes[static_cast<std::size_t>(row)];
        auto* state = new QTableWidgetItem(QString::fromStdString(describeOutcome(o)));
        state->setForeground(colourOf(o.state));
        if (o.state == CheckState::Failed) {
            state->setToolTip(QString::fromStdString(o.values));
        }
        m_table.setItem(row, 0, new QTableWidgetItem(QString::fromStdString(o.name)));
        m_table.setItem(row, 1, state);
        m_table.setItem(row, 2, new QTableWidgetItem(QString::fromStdString(o.rule)));
    }
    // Widths are settled before heights, since wrapping depends on them. At a width of 720 the
    // State column gets at most 240; below 600 the limit stays at 200.
    m_table.resizeColumnToContents(0);
    m_table.resizeColumnToContents(1);
    // A long reason wraps within a third of the window rather than pushing the rule out of sight.
    m_table.setColumnWidth(1, std::min(m_table.columnWidth(1), std::max(width() / 3, 200)));
    m_table.resizeRowsToContents();
    fitToRows();
}

// Tall enough for every row and the summary, as far as the screen allows: no last row cut off.
void ChecksWindow::fitToRows() {
    // Starts with what the table needs besides its rows: the header and the frame at top and
    // bottom.
    int rows = m_table.horizontalHeader()->height() + 2 * m_table.frameWidth();
    for (int row = 0; row < m_table.rowCount(); ++row) {
        rows += m_table.rowHeight(row);
    }
    if (m_table.horizontalScrollBar()->isVisible()) {
        rows += m_table.horizontalScrollBar()->height();
    }
    m_table.setMinimumHeight(0);
    // heightForWidth() can return -1 for a widget without such a height, hence the floor of 0
    // below.
    const int summary = m_summary.isVisible() ? m_summary.heightForWidth(width()) : 0;
    int wanted = rows + std::max(summary, 0);
    if (const QScreen* shown = screen(); shown != nullptr) {
        // With 1080 pixels available the window is asked to be at most 810 high; the table scrolls
        // for the rest.
        wanted = std::min(wanted, shown->availableGeometry().height() * 3 / 4);
    }
    // Only ever grows, so a height the user has enlarged is kept when the rows need less.
    if (height() < wanted) {
        resize(width(), wanted);
    }
}

} // namespace pasteurizer::qt
