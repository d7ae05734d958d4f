#pragma once

#include "run/wakeup.h"

namespace pasteurizer::posix {

/// Linux's futex: a sleep on the word itself, to an absolute deadline on CLOCK_MONOTONIC (the clock of
/// std::chrono::steady_clock), woken by a system call only when someone sleeps.
class FutexWakeup final : public Wakeup {
public:
    void sleep(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
               Steady::time_point deadline) override;
    void wake(std::atomic<std::uint32_t>& word) override;
};

} // namespace pasteurizer::posix
