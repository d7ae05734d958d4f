#pragma once

#include "run/command_queue.h"
#include "run/run.h"
#include "run/run_pace.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace pasteurizer {

/// Drives a run on a thread of its own, so that nothing a window does between two ticks delays the scan:
/// the run's clock follows the monotonic clock (times a scale, less the time spent paused), and the
/// thread sleeps to each tick's absolute due time, to the nanosecond. In real time a late tick runs at
/// once and missed ticks are dropped; at any other scale every tick runs.
///
/// The thread asks for real-time priority (the lowest first-in-first-out one), which keeps busy
/// programs from delaying the scan; where the system refuses it, it runs at normal priority without a
/// word. Between start() and stop() the run belongs to the thread: every other thread reaches it only
/// through post(), and whatever the run calls (displays, observers, the port, the sound) is called on
/// the thread.
class ScanThread final : public RunCommands, public RunObserver {
public:
    /// Drives `run`, which must outlive it, at `scale` (above 0) times real time. Observes the run for
    /// its pauses.
    explicit ScanThread(Run& run, double scale = 1.0);
    /// Stops the thread, as stop() does.
    ~ScanThread() override;
    ScanThread(const ScanThread&) = delete;
    ScanThread& operator=(const ScanThread&) = delete;

    /// The thread starts and the timers run: call once the run has loaded, on the thread that owns it.
    void start();
    /// The commands posted so far run, then the thread ends; the run belongs to the caller's thread
    /// again. Call on the thread that called start(); harmless when not started.
    void stop();
    /// Runs `command` on the thread, after the tick in progress and before any later one. Before start()
    /// and after stop() it runs at once, on the caller's thread, which then owns the run.
    void post(std::function<void()> command) override;

    /// True while the thread runs at real-time priority.
    [[nodiscard]] bool realTime() const { return m_realTime.load(); }
    [[nodiscard]] double scale() const { return m_pace.scale(); }
    /// While the run cannot keep its pace: how many times real time it goes (0 while it keeps up). Any
    /// thread.
    [[nodiscard]] double achievedScale() const { return m_achievedScale.load(std::memory_order_relaxed); }

    void pausedChanged(bool paused, RunTime time) override;

private:
    using Steady = std::chrono::steady_clock;

    void loop();

    Run& m_run;
    RunPace m_pace; // on the driving thread only
    CommandQueue m_commands;
    std::thread m_thread;
    std::atomic<bool> m_realTime{false};
    std::atomic<double> m_achievedScale{0.0};
};

} // namespace pasteurizer
