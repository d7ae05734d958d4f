/*
 * Carries text both ways between the window and the board's serial line. Incoming lines wait in
 * the feed until the pump's next snapshot makes pull() empty it into the view and the notes. Typed
 * text goes the other way as a command, and the bytes the board refuses are counted in an atomic
 * that the window reads at its next pull(). Widgets are touched only on the window's side, never
 * inside the posted command.
 */
#include "window/qt/serial_monitor.h"

#include "run/qt/feed_pump.h"

#include <QFontDatabase>
#include <QVBoxLayout>
#include <string>
#include <utility>

namespace pasteurizer::qt {

SerialMonitor::SerialMonitor(SerialFeed& feed, Send send, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , open(QStringLiteral("Serial Monitor"))
    , m_feed(feed)
    , m_send(std::move(send)) {
    setObjectName(QStringLiteral("SerialMonitor"));
    setWindowTitle(QStringLiteral("Serial Monitor"));
    m_view.setObjectName(QStringLiteral("SerialView"));
    m_view.setReadOnly(true);
    // Beyond this count the view drops lines from the top, which bounds its memory in a long run.
    m_view.setMaximumBlockCount(maxLines);
    m_view.setLineWrapMode(QPlainTextEdit::NoWrap);
    m_view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_input.setObjectName(QStringLiteral("SerialInput"));
    m_input.setPlaceholderText(QStringLiteral("Text for the board (Return sends it with a newline)"));
    m_note.setObjectName(QStringLiteral("SerialNote"));
    m_note.setContentsMargins(6, 2, 6, 2);
    m_note.hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout makes these members children of the window. Being members, they are destroyed
    // before QWidget's destructor deletes the children that remain, so none is deleted twice.
    layout->addWidget(&m_view);
    layout->addWidget(&m_input);
    layout->addWidget(&m_note);
    resize(560, 320);
    setFocusProxy(&m_input);

    open.setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    open.setShortcutContext(Qt::WindowShortcut);
    QObject::connect(&open, &QAction::triggered, this, [this] {
        show();
        raise();
        activateWindow();
    });
    QObject::connect(&m_input, &QLineEdit::returnPressed, this, [this] { sendLine(); });
}

void SerialMonitor::follow(FeedPump& pump) {
    // The snapshot serves only as the signal to look.
    pump.addReader([this](const RunSnapshot& /*snapshot*/) { pull(); });
}

void SerialMonitor::pull() {
    SerialText line;
    bool noted = false;
    while (m_feed.next(line)) {
        if (line.note) {
            // The length is passed explicitly, so the text needs no terminating zero.
            m_notes << QString::fromUtf8(line.text.data(), line.length);
            noted = true;
        } else {
            m_view.appendPlainText(QString::fromUtf8(line.text.data(), line.length));
        }
    }
    // Called even if no line came, since the dropped or refused counts may have moved.
    showNote(noted);
}

void SerialMonitor::sendLine() {
    // An empty input still sends one byte, the newline.
    std::string text = m_input.text().toStdString() + "\n";
    m_input.clear();
    m_commands->post([this, text = std::move(text)] {
        const std::size_t taken = m_send(text);
        // If the board takes 4 of the 6 bytes of "hello" and its newline, 2 are added; the rest is
        // not sent again. Relaxed order is enough, as no other data depends on the counter.
        m_refused.fetch_add(text.size() - taken, std::memory_order_relaxed);
    });
}

void SerialMonitor::showNote(bool noted) {
    const std::uint64_t dropped = m_feed.dropped();
    const std::uint64_t refused = m_refused.load(std::memory_order_relaxed);
    // Leaves the label alone when nothing has changed since it was last built.
    if (!noted && dropped == m_droppedShown && refused == m_refusedShown) {
        return;
    }
    m_droppedShown = dropped;
    m_refusedShown = refused;
    QStringList said;
    if (dropped > 0) {
        said << (dropped == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(dropped)) +
                    QStringLiteral(" not shown: they came faster than the window could show them");
    }
    if (refused > 0) {
        said << (refused == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(refused)) +
                    QStringLiteral(" not sent: the board's receive buffer was full");
    }
    // The port's notes come first, one to a line, then both counts on a single line joined by ";
    // ". The counts go into a copy, so m_notes keeps only the notes and old counts do not pile up.
    QStringList lines = m_notes;
    if (!said.isEmpty()) {
        lines << said.join(QStringLiteral("; "));
    }
    m_note.setText(lines.join(QLatin1Char('\n')));
    m_note.setVisible(!lines.isEmpty());
}

} // namespace pasteurizer::qt
