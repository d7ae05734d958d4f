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

void DisplayRelay::setText(Indicator id, std::string_view text) {
    if (onDisplayThread()) {
        replay(); // what came from another thread first, as it came
        m_display.setText(id, text);
    } else {
        m_batch.setText(id, text);
    }
}

void DisplayRelay::setBackColor(Indicator id, Colour colour) {
    if (onDisplayThread()) {
        replay();
        m_display.setBackColor(id, colour);
    } else {
        m_batch.setBackColor(id, colour);
    }
}

void DisplayRelay::setFillColor(Indicator id, Colour colour) {
    if (onDisplayThread()) {
        replay();
        m_display.setFillColor(id, colour);
    } else {
        m_batch.setFillColor(id, colour);
    }
}

void DisplayRelay::replay() {
    DisplayBatch::replay(m_batch.take(), m_display);
}

} // namespace pasteurizer::qt
