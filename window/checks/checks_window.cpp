/*
 * Shows the checker's outcomes in a three-column table and keeps it current by polling. Each timer
 * tick posts a command that compares the checker's change count with the one last shown. If it
 * moved, the outcomes are copied where the command runs and handed to the window's thread, which
 * alone touches the table and m_shown.
 */
#include "window/checks/checks_window.h"

#include "run/checks/check_report.h"

#include <QHeaderView>
#include <QScreen>
#include <QVBoxLayout>

namespace pasteurizer::qt {
namespace {

// Five polls a second; one that finds no change costs a posted command and a comparison.
constexpr int refreshMilliseconds = 200;

QColor colourOf(CheckState state) {
    switch (state) {
    case CheckState::Pending:
        return {Qt::black};
    case CheckState::Passed:
        return {Qt::darkGreen};
    case CheckState::Failed:
        return {Qt::red};
    }
    // Reached only by a value outside the enumerators; the switch has no default.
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
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the table a child of the window, yet it stays a member: it is destroyed,
    // and so detached, before QWidget deletes its children.
    layout->addWidget(&m_table);
    resize(720, 360);

    open.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    open.setShortcutContext(Qt::WindowShortcut);
    QObject::connect(&open, &QAction::triggered, this, [this] {
        show();
        raise();
        activateWindow();
    });
    QObject::connect(&m_poll, &QTimer::timeout, this, [this] { refresh(); });
    m_poll.start(refreshMilliseconds);
    refresh();
}

void ChecksWindow::placeBeside(const QWidget& main) {
    const QScreen* screen = main.screen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // Only the screen is taken from main, not its position. With an available area of 1920 by 1080
    // at the origin and a width of 720, the window goes to x = 1919 - 720 = 1199, y = 540.
    move(area.right() - width(), area.top() + area.height() / 2);
}

void ChecksWindow::refresh() {
    // m_shown is copied into the command here, so that the run's thread doesn't read a member the
    // window's thread writes.
    m_commands->post([this, shown = m_shown] {
        if (m_checker.changes() == shown) {
            return;
        }
        // Copied on the run's thread; shown at once on the window's, through its event loop from the run's.
        QMetaObject::invokeMethod(
            this,
            [this, changes = m_checker.changes(), outcomes = m_checker.outcomes()] {
                showOutcomes(changes, outcomes);
            },
            Qt::AutoConnection);
    });
}

void ChecksWindow::showOutcomes(std::uint64_t changes, const std::vector<CheckOutcome>& outcomes) {
    m_shown = changes;
    m_table.setRowCount(static_cast<int>(outcomes.size()));
    for (int row = 0; row < static_cast<int>(outcomes.size()); ++row) {
        const CheckOutcome& o = outcomes[static_cast<std::size_t>(row)];
        auto* state = new QTableWidgetItem(QString::fromStdString(describeOutcome(o)));
        state->setForeground(colourOf(o.state));
        if (o.state == CheckState::Failed) {
            state->setToolTip(QString::fromStdString(o.values));
        }
        // The table owns its items and deletes the one a cell held before, so refilling rows leaks
        // nothing.
        m_table.setItem(row, 0, new QTableWidgetItem(QString::fromStdString(o.name)));
        m_table.setItem(row, 1, state);
        m_table.setItem(row, 2, new QTableWidgetItem(QString::fromStdString(o.rule)));
    }
    m_table.resizeColumnToContents(0);
    m_table.resizeColumnToContents(1);
}

} // namespace pasteurizer::qt
