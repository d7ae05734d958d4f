#pragma once

#include "run/command_queue.h"
#include "run/run.h"
#include "run/run_pace.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

namespace pasteurizer::qt {

/// Drives a run on Qt's event loop: one precise timer, armed for the next tick's time, so that the
/// run's clock follows the monotonic clock (times a scale, less the time spent paused) and no timer
/// drifts. In real time a late tick runs at once and missed ticks are dropped; at any other scale every
/// tick runs, as fast as the scale asks (or as the machine can, when that is slower) or, at the scale
/// `asFastAsPossible`, without waiting at all.
///
/// It is also where the windows' commands to the run go: at once between ticks, and after the turn in
/// progress when a window posts one from inside a tick (a write of the tick reaches the window on this
/// same thread, and the window may close on it), so that no command ends a tick halfway.
class RunTimer final : public QObject, public RunObserver, public RunCommands {
public:
    /// The scale of a run that never waits.
    static constexpr double asFastAsPossible = 0.0;

    /// Drives `run`, which must outlive it, at `scale` times real time. Observes the run for its pauses.
    explicit RunTimer(Run& run, double scale = 1.0);

    /// The timers start: call once the run has loaded.
    void start();
    [[nodiscard]] bool active() const { return m_timer.isActive(); }
    [[nodiscard]] double scale() const { return m_pace.scale(); }
    /// While the run cannot keep its pace: how many times real time it goes (0 while it keeps up).
    [[nodiscard]] double achievedScale() const { return m_pace.achievedScale(); }
    /// The one timer beneath.
    [[nodiscard]] const QTimer& timer() const { return m_timer; }

    void pausedChanged(bool paused, RunTime time) override;
    void ended(RunTime time) override;

    /// Runs `command` at once, or once the turn in progress has ended.
    void post(std::function<void()> command) override;

private:
    using Steady = std::chrono::steady_clock;

    void arm();
    void onTimeout();
    void runDeferred();

    Run& m_run;
    RunPace m_pace;
    QTimer m_timer;
    bool m_ticking = false;                        // inside a turn of ticks
    std::vector<std::function<void()>> m_deferred; // commands posted from inside it
};

} // namespace pasteurizer::qt
