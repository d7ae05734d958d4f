#pragma once

#include "run/qt/feed_pump.h"
#include "run/run_feed.h"
#include "window/indicators.h"

#include <QObject>

namespace pasteurizer::qt {

/// The logic's writes to a display that lives on a Qt thread, from whichever thread the run is on. A write
/// on the display's thread goes straight on, after what the run's feed holds; a write from another thread
/// is left to the feed, whose snapshots the display follows through a pump on its own thread, applying
/// only what changed.
class FeedView final : public Indicators {
public:
    /// For `display`, which lives on the thread of `context`; both must outlive the view.
    FeedView(QObject& context, Indicators& display);

    /// Follows the run's feed through `pump`, which must outlive the view and run on the display's thread.
    void follow(FeedPump& pump);

    void setText(Indicator id, std::string_view text) override;
    void setBackColor(Indicator id, Colour colour) override;
    void setFillColor(Indicator id, Colour colour) override;

private:
    // True when the write should go straight to the display: on its thread, after what the feed holds.
    bool direct();

    QObject& m_context;
    Indicators& m_display;
    IndicatorFollower m_follower;
    FeedPump* m_pump = nullptr;
};

} // namespace pasteurizer::qt
