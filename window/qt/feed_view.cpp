/*
 * Passes writes made on the context's thread straight to the display and drops the rest, which
 * arrive through the run's feed instead.
 */
#include "window/qt/feed_view.h"

#include <QThread>

namespace pasteurizer::qt {

FeedView::FeedView(QObject& context, Indicators& display)
    : m_context(context)
    , m_display(display)
    , m_follower(display) {}

void FeedView::follow(FeedPump& pump) {
    m_pump = &pump;
    // The follower writes to the same display as the direct calls.
    pump.addReader([this](const RunSnapshot& snapshot) { m_follower.follow(snapshot); });
}

// Call this right before the write: the pull may put older state on the display, which the new
// write must then replace.
bool FeedView::direct() {
    if (QThread::currentThread() != m_context.thread()) {
        return false; // the run's own thread: the feed carries it
    }
    if (m_pump != nullptr) {
        m_pump->pull(); // what came from another thread first, as it came
    }
    return true;
}

void FeedView::setText(Indicator id, std::string_view text) {
    if (direct()) {
        m_display.setText(id, text);
    }
}

void FeedView::setBackColor(Indicator id, Colour colour) {
    if (direct()) {
        m_display.setBackColor(id, colour);
    }
}

void FeedView::setFillColor(Indicator id, Colour colour) {
    if (direct()) {
        m_display.setFillColor(id, colour);
    }
}

} // namespace pasteurizer::qt
