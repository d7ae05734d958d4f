// Faults armed on a condition over the run's signals: a fault whose condition first holds on scan tick N
// (as the trace's sample of tick N shows it) applies on tick N, on the wire and in the trace, the same
// in a replay; a condition that does not compile arms nothing and says why.

#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/faults/fault_layer.h"
#include "run/faults/fault_recording.h"
#include "run/recorder.h"
#include "run/run.h"
#include "run/signals/signal_sampler.h"
#include "tests/support/recording_bench.h"
#include "tests/support/virtual_batch.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace pasteurizer::testing {
namespace {

using namespace std::chrono_literals;
using faults::ArmedFault;
using faults::Kind;
using faults::Line;
using faults::When;

// A batch on the virtual bench with the fault layer wired as the program wires it: the sampler that
// conditions read, then the layer, then the recorder.
struct ArmingBench {
    VirtualPort port;
    VirtualController controller{port};
    faults::FaultLayer layer{port};
    Log log;
    RecordingSound sound{log};
    ManualClock clock;
    Run run{layer, sound, clock};
    Recorder recorder{run};
    SignalSampler sampler{run};
    faults::FaultRecording recording{recorder};

    ArmingBench() {
        run.addDisplay(sampler);
        run.addObserver(sampler);
        layer.watch(sampler);
        run.addObserver(layer);
        layer.addListener(recording);
        run.addDisplay(recorder);
        run.addObserver(recorder);
        run.setController([this] { controller.scan(); }, VirtualController::scanInterval);
    }
};

// D7 is never set by the plant: stuck at 1, the wire differs from the tick the fault applies.
const faults::Fault d7High{Line::D7, Kind::Stuck1, 0};

struct ArmingCase {
    const char* name;
    const char* condition;
    std::function<bool(const TraceRecord&)> seen; // the condition as a tick's sample in the trace shows it
    std::optional<std::uint32_t> tick;            // the tick it applies on, where it is known in advance
};

class ArmedOnACondition : public ::testing::TestWithParam<ArmingCase> {};

// The first tick whose sample shows the condition, the tick of the fault's event and of the first wire
// record that differs; empty when there is none.
struct Ticks {
    std::optional<std::uint32_t> holds;
    std::optional<std::uint32_t> event;
    std::optional<std::uint32_t> wire;
    bool eventBeforeSample = false; // the event is in the trace before the sample that shows the condition
};

Ticks ticksIn(const std::vector<TraceRecord>& records, const std::function<bool(const TraceRecord&)>& seen) {
    Ticks t;
    for (const TraceRecord& r : records) {
        if (!t.holds && r.kind == RecordKind::Sample && seen(r)) {
            t.holds = r.scan;
            t.eventBeforeSample = t.event.has_value();
        }
        if (!t.event && r.kind == RecordKind::Event && r.event == TraceEvent::Fault &&
            r.number == static_cast<std::int32_t>(faults::encode(d7High))) {
            t.event = r.scan;
        }
        if (!t.wire && r.kind == RecordKind::Wire && r.number == 1 && (r.data & 0x80U) != 0) {
            t.wire = r.scan;
        }
    }
    return t;
}

TEST_P(ArmedOnACondition, AppliesOnTheTickWhereTheConditionFirstHolds) {
    const ArmingCase& c = GetParam();
    ArmingBench b;
    const auto armed = b.layer.arm({d7High, {When::At::Condition, RunTime{0}, 0, c.condition}});
    ASSERT_TRUE(armed) << armed.error().message();
    ASSERT_TRUE(runVirtualBatch(b.run, b.controller));
    const Ticks t = ticksIn(allRecords(b.recorder), c.seen);
    if (!c.tick && !t.holds) {
        EXPECT_FALSE(t.event) << "a condition that never holds never applies";
        EXPECT_EQ(b.layer.armed().size(), 1U) << "still armed";
        return;
    }
    ASSERT_TRUE(t.holds) << "the condition shows in the trace";
    EXPECT_EQ(t.event, t.holds) << "the fault's event on the tick the condition first holds";
    EXPECT_EQ(t.wire, t.holds) << "the controller's wire changes on that tick";
    EXPECT_TRUE(t.eventBeforeSample) << "a spreadsheet shows the event on the row of that tick";
    if (c.tick) {
        EXPECT_EQ(t.holds, c.tick);
    }
    EXPECT_TRUE(b.layer.armed().empty());
}

INSTANTIATE_TEST_SUITE_P(
    FaultLayer, ArmedOnACondition,
    ::testing::Values(
        ArmingCase{"AtTheStartUp", "level == 0", [](const TraceRecord& r) { return r.level == 0; }, 0U},
        ArmingCase{"OnATick", "tick >= 5", [](const TraceRecord& r) { return r.scan >= 5; }, 5U},
        ArmingCase{"AtARunTime", "t >= 0.3", [](const TraceRecord& r) { return r.time >= 300'000; }, 5U},
        ArmingCase{"MidFill", "level >= 10 && valve", [](const TraceRecord& r) { return r.level >= 10; }, {}},
        ArmingCase{"OnTheHighLimit", "d2", [](const TraceRecord& r) { return (r.data & 4U) != 0; }, {}},
        ArmingCase{"OnTheShownTemperature",
                   "shown_temperature >= 100",
                   [](const TraceRecord& r) { return r.shownTemperature >= 100; },
                   {}},
        ArmingCase{"Never", "boiling", [](const TraceRecord& r) { return (r.lamps & 1U) != 0; }, {}}),
    [](const ::testing::TestParamInfo<ArmingCase>& row) { return std::string(row.param.name); });

TEST(FaultLayerArming, AReplayAppliesOnTheSameTicksAndRecordsTheSameTrace) {
    std::vector<std::vector<TraceRecord>> traces;
    for (int n = 0; n < 2; ++n) {
        ArmingBench b;
        // The level sensor breaks mid-fill and is mended once the tank overflows.
        ASSERT_TRUE(
            b.layer.arm({{Line::D3, Kind::Stuck0, 0}, {When::At::Condition, RunTime{0}, 0, "level >= 10"}}));
        ASSERT_TRUE(
            b.layer.arm({{Line::D3, Kind::None, 0}, {When::At::Condition, RunTime{0}, 0, "level == 21"}}));
        ASSERT_TRUE(runVirtualBatch(b.run, b.controller, 40s));
        EXPECT_EQ(b.controller.step(), BatchStep::WaitingForStart) << "the batch went on once mended";
        traces.push_back(allRecords(b.recorder));
    }
    ASSERT_EQ(traces[0].size(), traces[1].size());
    for (std::size_t n = 0; n < traces[0].size(); ++n) {
        const TraceRecord& a = traces[0][n];
        const TraceRecord& b = traces[1][n];
        ASSERT_TRUE(a.time == b.time && a.scan == b.scan && a.kind == b.kind && a.number == b.number &&
                    a.data == b.data && a.status == b.status && a.level == b.level)
            << "record " << n;
    }
}

TEST(FaultLayerArming, AConditionThatDoesNotCompileArmsNothingAndSaysWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"lvl >= 10", "unknown signal \"lvl\""},
        {"level = 10", "use == to compare"},
        {"level >=", "ends too early"},
        {"", "empty expression"},
    };
    for (const auto& [condition, reason] : cases) {
        ArmingBench b;
        const auto armed = b.layer.arm({d7High, {When::At::Condition, RunTime{0}, 0, condition}});
        ASSERT_FALSE(armed) << condition;
        EXPECT_THAT(armed.error().message(), ::testing::HasSubstr(reason)) << condition;
        EXPECT_TRUE(b.layer.armed().empty()) << condition;
    }
    VirtualPort port;
    faults::FaultLayer unwatched(port);
    const auto armed = unwatched.arm({d7High, {When::At::Condition, RunTime{0}, 0, "level >= 10"}});
    ASSERT_FALSE(armed);
    EXPECT_THAT(armed.error().message(), ::testing::HasSubstr("no run's signals"));
}

} // namespace
} // namespace pasteurizer::testing
