#pragma once

#include "run/checks/checker.h"
#include "run/command_queue.h"

#include <QAction>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <vector>

namespace pasteurizer::qt {

/// The Checks window: each rule of the check file with its state as the run goes (pending, passed, or
/// failed at t = … with the tick and the reason), refreshed whenever an outcome moves.
class ChecksWindow final : public QWidget {
public:
    /// Shows `checker`'s outcomes; `checker` must outlive the window.
    explicit ChecksWindow(const Checker& checker, QWidget* parent = nullptr);

    /// Checks (Ctrl+K): shows the window and brings it to the front; for the main window's shortcuts.
    QAction open;

    /// Puts the window beside `main` on the right, or at the right of the screen.
    void placeBeside(const QWidget& main);
    /// Where the window reads the outcomes: at once (the default), or on the run's thread, which the
    /// checker follows. `commands` must outlive the window.
    void setCommands(RunCommands& commands) { m_commands = &commands; }
    /// Reads the outcomes again now (from the run's thread: soon).
    void refresh();

private:
    void showOutcomes(std::uint64_t changes, const std::vector<CheckOutcome>& outcomes);

    const Checker& m_checker;
    RunCommands* m_commands = &immediateCommands();
    QTableWidget m_table;
    QTimer m_poll;
    std::uint64_t m_shown = ~std::uint64_t{0};
};

} // namespace pasteurizer::qt
