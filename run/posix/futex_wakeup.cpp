#include "run/posix/futex_wakeup.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pasteurizer::posix {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex is the word itself");

// The word as the kernel sees it.
std::uint32_t* address(const std::atomic<std::uint32_t>& word) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast,cppcoreguidelines-pro-type-reinterpret-cast)
    return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&word));
}

} // namespace

void FutexWakeup::sleep(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                        Steady::time_point deadline) {
    timespec at{};
    const timespec* until = nullptr;
    if (deadline != Steady::time_point::max()) {
        const auto since = deadline.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        at.tv_sec = seconds.count();
        at.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
        if (at.tv_sec < 0) {
            return; // long past
        }
        until = &at;
    }
    // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC; it returns at once when the word no
    // longer holds `seen`, and on a signal: the caller looks again either way.
    syscall(SYS_futex, address(word), FUTEX_WAIT_BITSET_PRIVATE, seen, until, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeup::wake(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace pasteurizer::posix
