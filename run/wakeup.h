#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pasteurizer {

/// Sleep on a word until another thread changes it, with no lock between the two: the waiting side of a
/// queue whose thread must never wait on a lock that another thread holds (the run's). Only the platform
/// sleeps well: on Linux a futex, to an absolute deadline on the monotonic clock.
class Wakeup {
public:
    using Steady = std::chrono::steady_clock;

    virtual ~Wakeup() = default;
    /// Sleeps while `word` holds `seen`, until wake() on it or `deadline` (Steady::time_point::max() for
    /// none). May return early, for no reason: the caller looks again.
    virtual void sleep(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                       Steady::time_point deadline) = 0;
    /// Wakes every thread asleep on `word`, after the caller changed it.
    virtual void wake(std::atomic<std::uint32_t>& word) = 0;
};

/// The wake-up every queue takes from now on. Set once, before the first thread starts (the program sets
/// its platform's); until then a sleeper looks again every millisecond, as in the tests.
void useWakeup(Wakeup& wakeup);

/// The wake-up chosen.
Wakeup& wakeup();

} // namespace pasteurizer
