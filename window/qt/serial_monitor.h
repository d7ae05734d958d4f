#pragma once

#include "run/command_queue.h"
#include "run/serial_feed.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace pasteurizer::qt {

class FeedPump;

/// The Serial Monitor: the lines the firmware prints on the board's serial line as they arrive, and a
/// line to type into that Return sends to the firmware's RX, with a newline after it. The lines come
/// from the run's thread through a SerialFeed, read whenever the feed pump hands on a new snapshot of the
/// run (the lines of a tick are in the feed before its snapshot); the view keeps
/// the last `maxLines` of them. Beneath, a note says what the firmware did that the bench does not wire
/// (the port's notes), when lines were dropped because the window fell behind, and when the board's
/// receive buffer refused text.
class SerialMonitor final : public QWidget {
public:
    /// What sends text to the firmware's RX: called on the run's thread; how many bytes it took.
    using Send = std::function<std::size_t(std::string_view text)>;

    /// The most lines the view keeps; older ones go.
    static constexpr int maxLines = 2000;

    /// Shows the lines of `feed`, which must outlive the window; Return hands the typed text to `send`.
    SerialMonitor(SerialFeed& feed, Send send, QWidget* parent = nullptr);

    /// "Serial Monitor" (Ctrl+Shift+M): shows the window and brings it to the front; for the main
    /// window's shortcuts and context menu.
    QAction open;

    /// Where the typed text goes to the run: at once (the default), or onto the run's thread.
    /// `commands` must outlive the window.
    void setCommands(RunCommands& commands) { m_commands = &commands; }

    /// Looks for new lines each time `pump`, which must outlive the window, hands on a snapshot.
    void follow(FeedPump& pump);
    /// Shows the lines that came since the last look.
    void pull();
    /// Sends what the line holds, and a newline, to the firmware's RX; clears the line.
    void sendLine();

    [[nodiscard]] const QPlainTextEdit& view() const { return m_view; }
    [[nodiscard]] QLineEdit& input() { return m_input; }
    [[nodiscard]] const QLabel& note() const { return m_note; }

private:
    void showNote(bool noted);

    SerialFeed& m_feed;
    Send m_send;
    RunCommands* m_commands = &immediateCommands();
    std::atomic<std::uint64_t> m_refused{0}; // bytes the board did not take, counted on the run's thread
    std::uint64_t m_droppedShown = 0;
    std::uint64_t m_refusedShown = 0;
    QStringList m_notes; // the port's notes, in the order they came
    QPlainTextEdit m_view;
    QLineEdit m_input;
    QLabel m_note;
};

} // namespace pasteurizer::qt
