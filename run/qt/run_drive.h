#pragma once

#include "run/command_queue.h"
#include "run/qt/run_timer.h"
#include "run/run.h"
#include "run/scan_thread.h"

#include <memory>

namespace pasteurizer::qt {

/// What drives a run with windows: a scan thread of its own, which keeps the scan period steady
/// whatever the windows do, or the event loop's timer, where some part still reads the run from the
/// windows' thread. Either way the windows send their commands through commands().
class RunDrive {
public:
    enum class Where : std::uint8_t { OwnThread, EventLoop };

    /// Drives `run`, which must outlive it, at `scale` times real time (RunTimer::asFastAsPossible:
    /// never waits, on the event loop always). Observes the run: create it before load().
    RunDrive(Run& run, double scale, Where where);
    /// Stops the thread, as stop() does.
    ~RunDrive();
    RunDrive(const RunDrive&) = delete;
    RunDrive& operator=(const RunDrive&) = delete;

    /// Where the windows' commands to the run go.
    [[nodiscard]] RunCommands& commands();
    /// The timers start: call once the run has loaded.
    void start();
    /// The commands posted so far run and the thread ends: the run is the caller's again. Harmless
    /// on the event loop and when stopped.
    void stop();

    /// True when the run has a thread of its own.
    [[nodiscard]] bool ownThread() const { return m_thread != nullptr; }
    /// While the run cannot keep the pace asked of it: how many times real time it goes (0 while it
    /// keeps up). On the windows' thread.
    [[nodiscard]] double achievedScale() const {
        return m_thread ? m_thread->achievedScale() : m_timer->achievedScale();
    }
    /// The scale asked for.
    [[nodiscard]] double scale() const { return m_thread ? m_thread->scale() : m_timer->scale(); }
    /// True when that thread runs at real-time priority.
    [[nodiscard]] bool realTime() const { return m_thread != nullptr && m_thread->realTime(); }

private:
    std::unique_ptr<ScanThread> m_thread;
    std::unique_ptr<RunTimer> m_timer;
};

} // namespace pasteurizer::qt
