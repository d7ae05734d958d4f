#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace pasteurizer {

/// Commands for a run from other threads: posted on any thread, run in the order posted on the one
/// thread that runs them. That thread also waits here between its ticks: until a command is posted, a
/// deadline on the monotonic clock passes, or the queue is closed.
///
/// The lock is held only to add or take commands, never while one runs.
class CommandQueue {
public:
    using Command = std::function<void()>;
    using Steady = std::chrono::steady_clock;

    /// Adds `command` and wakes the waiting thread. Any thread; also after close().
    void post(Command command);
    /// Runs every command posted so far, in order, on the caller's thread; those posted while they run
    /// wait for the next call. Returns how many ran.
    std::size_t runPending();

    /// Returns once a command waits, `deadline` has passed or the queue is closed; at once if one of these
    /// holds already. The deadline is absolute, so a late start of the wait does not move it.
    void waitUntil(Steady::time_point deadline);
    /// As waitUntil(), without a deadline.
    void wait();

    /// Wakes the waiting thread for good: every wait returns at once from now on.
    void close();
    [[nodiscard]] bool closed() const;

private:
    [[nodiscard]] bool ready() const { return !m_posted.empty() || m_closed; }

    mutable std::mutex m_lock; // guards m_posted and m_closed
    std::condition_variable m_wake;
    std::vector<Command> m_posted;
    std::vector<Command> m_running; // only on the thread that runs the commands
    bool m_closed = false;
};

/// Where a window's commands to a run go: to the run at once when it is ticked on the caller's thread,
/// or onto the thread that drives it. A command only calls the run and what lives on the run's thread.
class RunCommands {
public:
    virtual ~RunCommands() = default;
    /// Runs `command` on the run's thread: at once, or after the tick in progress.
    virtual void post(std::function<void()> command) = 0;
};

/// Commands run at once, on the caller's thread: a run ticked on the thread of its windows.
class ImmediateCommands final : public RunCommands {
public:
    void post(std::function<void()> command) override { command(); }
};

/// The one set of immediate commands for every window that has been given no other.
RunCommands& immediateCommands();

} // namespace pasteurizer
