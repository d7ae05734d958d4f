#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace pasteurizer {

/// Commands for a run from other threads: posted on any thread, run in the order posted on the one
/// thread that runs them. That thread also waits here between its ticks: until a command is posted, a
/// deadline on the monotonic clock passes, or the queue is closed.
///
/// No lock: the run's thread is real-time and must never wait for a thread that holds one. Commands go
/// into a ring of `capacity` cells; a poster claims a cell, moves its command in and marks it posted, and
/// the runner runs it in place and marks it free. A command is let go (its captures destroyed) by the
/// poster who next takes its cell, or by the queue's end, so the run's thread frees nothing. A poster that
/// finds every cell taken yields until the runner frees one.
class CommandQueue {
public:
    using Command = std::function<void()>;
    using Steady = std::chrono::steady_clock;
    static constexpr std::size_t capacity = 1024;

    CommandQueue();

    /// Adds `command` and wakes the waiting thread. Any thread; also after close().
    void post(Command command);
    /// Runs every command posted so far, in order, on the caller's thread; those posted while they run
    /// wait for the next call. Returns how many ran. One thread, the same every time.
    std::size_t runPending();

    /// Returns once a command waits, `deadline` has passed or the queue is closed; at once if one of these
    /// holds already. The deadline is absolute, so a late start of the wait does not move it.
    void waitUntil(Steady::time_point deadline);
    /// As waitUntil(), without a deadline.
    void wait();

    /// Wakes the waiting thread for good: every wait returns at once from now on.
    void close();
    [[nodiscard]] bool closed() const { return m_closed.load(std::memory_order_acquire); }

private:
    struct Cell {
        // pos: free for the poster of number pos; pos + 1: posted; pos + capacity: run, free again
        std::atomic<std::size_t> sequence{0};
        Command command;
    };

    [[nodiscard]] bool ready() const;
    void signal();

    std::unique_ptr<Cell[]> m_cells; // NOLINT(cppcoreguidelines-avoid-c-arrays): a fixed ring, made once
    std::atomic<std::size_t> m_claimed{0};   // cells claimed by posters so far
    std::size_t m_ran = 0;                   // commands run so far: the runner's thread only
    std::atomic<std::uint32_t> m_signals{0}; // changes with every post and the close: the waiter sleeps on it
    std::atomic<bool> m_closed{false};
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
