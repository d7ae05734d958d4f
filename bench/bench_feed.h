#pragma once

#include "bench/script_controller.h"
#include "bench/virtual_controller.h"
#include "run/run_feed.h"

#include <cstdint>
#include <string>

namespace pasteurizer {

/// The virtual bench's controller as the run's feed carries it: what its last scan read and drove, and
/// where its program stands.
struct BenchView {
    signal::ControllerOutputs outputs{};
    std::uint8_t inputs = 0;
    std::string step; // the batch program's step ("Filling"), or the script's state ("State: filling")
};

/// The bench's controller in the run's feed, for the "Virtual controller" window. The controller scans
/// on the run's thread; the view follows it there. The step's text has room before the run starts.
class BenchFeed final : public FeedPartOf<BenchView> {
public:
    /// Follows the built-in batch program, which must outlive it; publishes with `feed`.
    BenchFeed(const VirtualController& controller, RunFeed& feed);
    /// Follows a script, which must outlive it; publishes with `feed`.
    BenchFeed(const ScriptController& script, RunFeed& feed);

private:
    BenchFeed(const BenchController& bench, const VirtualController* builtIn, const ScriptController* script,
              RunFeed& feed);
    bool refresh(BenchView& now) override;

    const BenchController& m_bench;
    const VirtualController* m_builtIn; // null with a script
    const ScriptController* m_script;   // null with the built-in program
    bool m_first = true;
};

} // namespace pasteurizer
