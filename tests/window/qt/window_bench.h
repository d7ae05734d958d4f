#pragma once

// The real window on the recording doubles of the port, the sound players and the clock.

#include "run/error_report.h"
#include "run/qt/feed_pump.h"
#include "run/qt/run_timer.h"
#include "run/run.h"
#include "run/run_feed.h"
#include "tests/support/recording_bench.h"
#include "window/qt/form1.h"
#include "window/qt/layout.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

namespace pasteurizer::testing {

struct WindowBench {
    Log log;
    FakePort port{log};
    RecordingSound sound{log};
    ManualClock clock;
    Run run{port, sound, clock};
    qt::Form1 form{run};
    qt::RunTimer timer{run};
    ErrorReport errors; // standard error, as the program reports

    WindowBench() { run.addObserver(errors); }

    /// The window follows `feed`, which the run then feeds, through `pump`: for a run on another thread.
    void follow(RunFeed& feed, qt::FeedPump& pump) {
        run.addDisplay(feed);
        run.addObserver(feed);
        form.follow(pump);
    }
    /// Start-up with a working port, then a fresh log.
    void load();
    /// The run's ticks up to and including the next scan tick, by hand.
    void scanTick();
    /// The whole window as drawn now.
    [[nodiscard]] QImage grab();
    /// An element's box in the pixels of the window's client area (panel elements: of their panel's
    /// interior).
    [[nodiscard]] QRect box(std::string_view name) const;
    /// The widget of a text box, button or panel.
    [[nodiscard]] QWidget* widget(std::string_view name) const;
    /// The text a text box shows.
    [[nodiscard]] std::string text(std::string_view name) const;
};

/// A colour value as the desktop shows it now.
QColor shown(Colour colour);

/// Runs the event loop until the condition holds or the time runs out; true when it holds.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

/// Closes the modal error report that a handler opens, and keeps its text, so that no report waits for
/// a person.
class ReportCatcher {
public:
    ReportCatcher();
    /// The text of the report, empty when none came.
    QString text;
    /// The title of the report.
    QString title;

private:
    QTimer m_poll;
};

/// Runs `action` with standard error captured; returns what it wrote.
std::string capturingStderr(const std::function<void()>& action);

} // namespace pasteurizer::testing
