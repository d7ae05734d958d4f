#include "window/qt/display_relay.h"

#include <QThread>

namespace pasteurizer::qt {

DisplayRelay::DisplayRelay(QObject& context, Indicators& display)
    : m_context(context)
    , m_display(display)
    , m_batch([this] {
        QMetaObject::invokeMethod(
            &m_context, [this] { replay(); }, Qt::QueuedConnection);
    }) {}

bool DisplayRelay::onDisplayThread() const {
    return QThread::currentThread() == m_context.thread();
}

// A write on the display's thread goes straight on, after what came from another thread first, as it
// came; a write from another thread waits in the batch.
template <typename Write> void DisplayRelay::pass(const Write& write) {
    if (onDisplayThread()) {
        replay();
        write(m_display);
    } else {
        write(m_batch);
    }
}

void DisplayRelay::setText(Indicator id, std::string_view text) {
    pass([&](Indicators& to) { to.setText(id, text); });
}

void DisplayRelay::setBackColor(Indicator id, Colour colour) {
    pass([&](Indicators& to) { to.setBackColor(id, colour); });
}

void DisplayRelay::setFillColor(Indicator id, Colour colour) {
    pass([&](Indicators& to) { to.setFillColor(id, colour); });
}

void DisplayRelay::replay() {
    DisplayBatch::replay(m_batch.take(), m_display);
}

} // namespace pasteurizer::qt
