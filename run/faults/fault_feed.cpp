/*
 * Carries the fault layer's state into the run's feed when something has changed. faultChanged()
 * and armedChanged() both set m_changed, but only armedChanged() publishes at once; refresh()
 * clears the flag and fills a view from the layer, and copy() carries one view to another. A
 * view's `armed` vector is not shrunk here, so entries past armedCount are leftovers to be
 * ignored.
 */
#include "run/faults/fault_feed.h"

namespace pasteurizer::faults {
namespace {

// Room for a condition as long as a line of the panel, made before the run starts.
constexpr std::size_t conditionRoom = 128;

} // namespace

FaultFeed::FaultFeed(FaultLayer& layer, RunFeed& feed)
    : m_layer(layer)
    , m_feed(feed) {
    // The entries must exist before their strings can reserve, hence resize() first.
    prepare([](FaultsView& view) {
        view.armed.resize(armedRoom);
        for (ArmedFault& armed : view.armed) {
            armed.when.condition.reserve(conditionRoom);
        }
    });
    layer.addListener(*this);
    feed.addPart(*this);
}

void FaultFeed::armedChanged() {
    m_changed = true;
    m_feed.publish();
}

void FaultFeed::faultChanged(const Fault& /*fault*/) {
    m_changed = true; // published at the tick's end
}

bool FaultFeed::refresh(FaultsView& now) {
    if (!m_changed) {
        return false;
    }
    m_changed = false;
    for (std::size_t n = 0; n < lineCount; ++n) {
        now.faults[n] = m_layer.fault(static_cast<Line>(n));
        now.origins[n] = m_layer.origin(static_cast<Line>(n));
    }
    const std::vector<ArmedFault>& armed = m_layer.armed();
    if (now.armed.size() < armed.size()) {
        now.armed.resize(armed.size()); // more armed than ever: an arming, between ticks
    }
    for (std::size_t i = 0; i < armed.size(); ++i) {
        now.armed[i].fault = armed[i].fault;
        now.armed[i].when.at = armed[i].when.at;
        now.armed[i].when.time = armed[i].when.time;
        now.armed[i].when.tick = armed[i].when.tick;
        // assign() reuses the string's storage when it is large enough, which is what the room
        // reserved in the constructor is for.
        now.armed[i].when.condition.assign(armed[i].when.condition);
        now.armed[i].origin = armed[i].origin;
    }
    now.armedCount = armed.size();
    return true;
}

void FaultFeed::copy(const FaultsView& from, FaultsView& to) {
    to.faults = from.faults;
    to.origins = from.origins;
    // Grows only: shrinking would destroy the spare entries and the storage their conditions hold.
    if (to.armed.size() < from.armedCount) {
        to.armed.resize(from.armedCount);
    }
    for (std::size_t i = 0; i < from.armedCount; ++i) {
        to.armed[i].fault = from.armed[i].fault;
        to.armed[i].when.at = from.armed[i].when.at;
        to.armed[i].when.time = from.armed[i].when.time;
        to.armed[i].when.tick = from.armed[i].when.tick;
        to.armed[i].when.condition.assign(from.armed[i].when.condition);
        to.armed[i].origin = from.armed[i].origin;
    }
    to.armedCount = from.armedCount;
}

} // namespace pasteurizer::faults
