#pragma once

#include "run/checks/checker.h"
#include "run/run_feed.h"

#include <cstdint>
#include <vector>

namespace pasteurizer {

/// The checks' outcomes as the run's feed carries them: each rule's state as the checker holds it.
struct ChecksView {
    std::vector<CheckOutcome> outcomes; // one per rule, in the file's order
    std::uint64_t changes = 0;          // the checker's count of changes
};

/// The checker's outcomes in the run's feed, for the Checks window and the end's report. Every copy is
/// sized to the rules and given room for a reason before the run starts: a rule decided on a tick is
/// copied without allocating, unless its reason or values are longer than any before.
class CheckFeed final : public FeedPartOf<ChecksView> {
public:
    /// Follows `checker`, which must outlive it; publishes with `feed`. Before the run's thread starts.
    CheckFeed(const Checker& checker, RunFeed& feed);

    /// True when a rule of `view` failed.
    [[nodiscard]] static bool anyFailed(const ChecksView& view);

private:
    bool refresh(ChecksView& now) override;

    const Checker& m_checker;
    bool m_first = true;
};

} // namespace pasteurizer
