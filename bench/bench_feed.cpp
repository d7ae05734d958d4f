/*
 * Copies what the bench's controller last read and drove, and where its program stands, into the
 * view that the run's feed carries. The public constructors meet in the private one with one of
 * the two controller pointers null; refresh() goes by that to show either a script's state or a
 * batch step.
 */
#include "bench/bench_feed.h"

namespace pasteurizer {
namespace {

// Room for a step's or a script state's name, made before the run starts.
constexpr std::size_t stepRoom = 64;
constexpr std::string_view statePrefix = "State: ";

} // namespace

BenchFeed::BenchFeed(const VirtualController& controller, RunFeed& feed)
    : BenchFeed(controller, &controller, nullptr, feed) {}

BenchFeed::BenchFeed(const ScriptController& script, RunFeed& feed)
    : BenchFeed(script, nullptr, &script, feed) {}

BenchFeed::BenchFeed(const BenchController& bench, const VirtualController* builtIn,
                     const ScriptController* script, RunFeed& feed)
    : m_bench(bench)
    , m_builtIn(builtIn)
    , m_script(script) {
    prepare([](BenchView& view) { view.step.reserve(stepRoom); });
    feed.addPart(*this);
}

bool BenchFeed::refresh(BenchView& now) {
    // The first refresh reports a change even if the controller still matches the default view.
    bool changed = m_first;
    m_first = false;
    if (now.outputs != m_bench.outputs() || now.inputs != m_bench.inputs()) {
        now.outputs = m_bench.outputs();
        now.inputs = m_bench.inputs();
        changed = true;
    }
    if (m_script != nullptr) {
        const std::string& state = m_script->stateName();
        const std::string_view shown(now.step);
        // Compared in two pieces, so that an unchanged state builds no new string.
        if (!shown.starts_with(statePrefix) || shown.substr(statePrefix.size()) != state) {
            now.step.assign(statePrefix);
            now.step.append(state);
            changed = true;
        }
    } else if (const std::string_view step = batchStepName(m_builtIn->step()); now.step != step) {
        now.step.assign(step);
        changed = true;
    }
    return changed;
}

} // namespace pasteurizer
