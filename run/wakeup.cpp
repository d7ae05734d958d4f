#include "run/wakeup.h"

#include <algorithm>
#include <thread>

namespace pasteurizer {
namespace {

// Without the platform: a look every millisecond, and the deadline kept to the nanosecond.
class Polling final : public Wakeup {
public:
    void sleep(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
               Steady::time_point deadline) override {
        if (word.load(std::memory_order_acquire) == seen) {
            std::this_thread::sleep_until(std::min(deadline, Steady::now() + std::chrono::milliseconds(1)));
        }
    }
    void wake(std::atomic<std::uint32_t>& /*word*/) override {}
};

Polling polling;
std::atomic<Wakeup*> chosenWakeup{&polling};

} // namespace

void useWakeup(Wakeup& wakeup) {
    chosenWakeup.store(&wakeup, std::memory_order_release);
}

Wakeup& wakeup() {
    return *chosenWakeup.load(std::memory_order_acquire);
}

} // namespace pasteurizer
