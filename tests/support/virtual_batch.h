#pragma once

// A whole batch on the virtual bench, ticked by hand on the run's clock, and what the recorder kept of it.

#include "bench/virtual_controller.h"
#include "run/recorder.h"
#include "run/run.h"

#include <chrono>
#include <vector>

namespace pasteurizer::testing {

/// Loads `run`, presses START at 1 s and moves the run's clock in steps of 10 ms until the built-in
/// `controller` is back at the start (or `until`); then half a second more, and the shutdown. False when
/// the start-up failed.
inline bool runVirtualBatch(Run& run, const VirtualController& controller,
                            RunTime until = std::chrono::seconds(60)) {
    using namespace std::chrono_literals;
    if (run.load() != Run::LoadResult::Ready) {
        return false;
    }
    run.advanceTo(1000ms, false);
    run.press(Button::START);
    RunTime t = run.now();
    bool began = false;
    while (t < until && !(began && controller.step() == BatchStep::WaitingForStart)) {
        began = began || controller.step() != BatchStep::WaitingForStart;
        t += 10ms;
        run.advanceTo(t, false);
    }
    run.advanceTo(t + 500ms, false);
    run.shutdown();
    return true;
}

/// Every record the recorder still holds, oldest first.
inline std::vector<TraceRecord> allRecords(const Recorder& recorder) {
    std::vector<TraceRecord> out;
    std::uint64_t lost = 0;
    recorder.copy(0, out, recorder.capacity(), lost);
    return out;
}

} // namespace pasteurizer::testing
