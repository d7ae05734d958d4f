#pragma once

#include "run/command_queue.h"

#include <functional>
#include <thread>
#include <utility>

namespace pasteurizer::testing {

/// A run's commands that wait in a queue until the test runs them, on a thread of their own, as the
/// run's thread would.
class HeldCommands final : public RunCommands {
public:
    void post(std::function<void()> command) override { queue.post(std::move(command)); }
    /// Runs what waits, in order, on another thread; returns once they have run.
    void runOnAnotherThread() {
        std::thread runner([this] { queue.runPending(); });
        runner.join();
    }
    CommandQueue queue;
};

} // namespace pasteurizer::testing
