#pragma once

#include "run/faults/fault_layer.h"
#include "run/run_feed.h"

#include <array>
#include <cstddef>
#include <vector>

namespace pasteurizer::faults {

/// The fault layer as the run's feed carries it: each line's fault and where it came from, and the faults
/// armed, in the order they were armed.
struct FaultsView {
    std::array<Fault, lineCount> faults{};
    std::array<Origin, lineCount> origins{}; // where each line's fault came from
    std::vector<ArmedFault> armed;           // the first `armedCount` hold the armed faults
    std::size_t armedCount = 0;
};

/// The fault layer in the run's feed, for the fault panel and the markers. It listens to the layer (a
/// fault set, cleared or fallen due on a tick) and is told of an arming, which the layer tells no one.
/// Every copy has room for `armedRoom` armed faults with conditions of a line's length before the run
/// starts, so a fault that falls due on a tick is copied without allocating.
class FaultFeed final : public FeedPartOf<FaultsView>, public FaultListener {
public:
    static constexpr std::size_t armedRoom = 32;

    /// Follows `layer`, which must outlive it; publishes with `feed`, which must too. Before the run's
    /// thread starts.
    FaultFeed(FaultLayer& layer, RunFeed& feed);

    /// The faults armed changed (an arming, "Clear all"): publishes the layer as it stands now. The
    /// run's thread, between ticks.
    void armedChanged();

    void faultChanged(const Fault& fault) override;

private:
    bool refresh(FaultsView& now) override;
    void copy(const FaultsView& from, FaultsView& to) override;

    FaultLayer& m_layer;
    RunFeed& m_feed;
    bool m_changed = true; // the first publish takes the layer as it is
};

} // namespace pasteurizer::faults
