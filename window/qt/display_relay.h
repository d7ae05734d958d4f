#pragma once

#include "run/display_batch.h"
#include "window/indicators.h"

#include <QObject>

namespace pasteurizer::qt {

/// The logic's writes to a display that lives on a Qt thread, from whichever thread the run is on:
/// a write on the display's thread goes straight on; writes from another thread are kept in a batch
/// that the display's event loop replays, in the order they were made, soon after the first of them.
class DisplayRelay final : public Indicators {
public:
    /// For `display`, which lives on the thread of `context`; both must outlive the relay.
    DisplayRelay(QObject& context, Indicators& display);

    void setText(Indicator id, std::string_view text) override;
    void setBackColor(Indicator id, Colour colour) override;
    void setFillColor(Indicator id, Colour colour) override;

    /// Replays what waits in the batch now, on the display's thread.
    void replay();

private:
    [[nodiscard]] bool onDisplayThread() const;
    template <typename Write> void pass(const Write& write);

    QObject& m_context;
    Indicators& m_display;
    DisplayBatch m_batch;
};

} // namespace pasteurizer::qt
