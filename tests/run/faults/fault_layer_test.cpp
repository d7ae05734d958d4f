// The fault layer between the plant and the controller: what each fault lets through, tick by tick;
// a whole batch without faults, tick-identical with and without the layer; and a scenario file that
// drives the built-in controller into an overfill, with both views of the level sensor in the trace.

#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "plant/signal_map.h"
#include "run/faults/fault_layer.h"
#include "run/faults/fault_recording.h"
#include "run/faults/fault_scenario.h"
#include "run/recorder.h"
#include "run/run.h"
#include "run/signals/signal_sampler.h"
#include "run/trace_file.h"
#include "tests/support/noted_port.h"
#include "tests/support/recording_bench.h"
#include "tests/support/virtual_batch.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace pasteurizer::testing {
namespace {

using namespace std::chrono_literals;
using faults::Fault;
using faults::FaultLayer;
using faults::Kind;
using faults::Line;

constexpr RunTime scanPeriod = 60ms;

// One line over a few scan ticks: the plant's side ("0011...") and the wire side expected of it.
struct LineCase {
    const char* name;
    Fault fault;
    const char* given;    // an input: the plant's line at each tick; an output: the controller's
    const char* expected; // an input: the controller's line; an output: the plant's
};

class EachFault : public ::testing::TestWithParam<LineCase> {};

// The bit of a line in the byte that carries it, as "1" for a high input or an output that is on.
bool lineOf(Line line, std::uint8_t byte) {
    if (!faults::isOutput(line)) {
        return ((static_cast<unsigned>(byte) >> static_cast<unsigned>(line)) & 1U) != 0;
    }
    const signal::ControllerOutputs o = signal::outputsIn(byte);
    const std::array<bool, 4> on{o.drainPump, o.inletValve, o.heater, o.chiller};
    return on[static_cast<std::size_t>(line) - 8];
}

std::uint8_t statusWith(Line line, bool on) {
    signal::ControllerOutputs o;
    std::array<bool*, 4> outs{&o.drainPump, &o.inletValve, &o.heater, &o.chiller};
    *outs[static_cast<std::size_t>(line) - 8] = on;
    return signal::statusByteFor(o);
}

TEST_P(EachFault, LetsThroughWhatTheWireCarriesTickByTick) {
    const LineCase& c = GetParam();
    Log log;
    FakePort port(log);
    FaultLayer layer(port);
    ASSERT_TRUE(layer.start());
    layer.set(c.fault);
    std::string seen;
    const std::string given = c.given;
    for (std::size_t n = 0; n < given.size(); ++n) {
        const auto tick = static_cast<std::uint32_t>(n + 1);
        layer.tickBegins(Timer::Scan, tick * scanPeriod, tick);
        const bool high = given[n] == '1';
        if (faults::isOutput(c.fault.line)) {
            port.status = statusWith(c.fault.line, high);
            std::uint32_t value = 0;
            ASSERT_TRUE(layer.read(signal::statusRegister, value));
            seen += lineOf(c.fault.line, static_cast<std::uint8_t>(value)) ? '1' : '0';
            // The other outputs pass as the controller drives them.
            EXPECT_EQ(value & ~std::uint32_t{0xF0}, port.status & 0x0FU);
        } else {
            const auto line = static_cast<unsigned>(c.fault.line);
            const auto byte = static_cast<std::uint8_t>((high ? 1U << line : 0U) | 0x40U); // D6 high beside
            ASSERT_TRUE(layer.write(signal::dataRegister, byte));
            const auto wire = static_cast<std::uint8_t>(port.dataRegister());
            seen += lineOf(c.fault.line, wire) ? '1' : '0';
            EXPECT_EQ(wire & ~(1U << line), 0x40U) << "only the faulty line changes";
        }
    }
    EXPECT_EQ(seen, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    FaultLayer, EachFault,
    ::testing::Values(
        LineCase{"NoFaultD3", {Line::D3, Kind::None, 0}, "0011100110", "0011100110"},
        LineCase{"LevelSensorStuck0", {Line::D3, Kind::Stuck0, 0}, "0011100110", "0000000000"},
        LineCase{"LimitSwitchStuck1", {Line::D2, Kind::Stuck1, 0}, "0011100110", "1111111111"},
        LineCase{"StartInverted", {Line::D0, Kind::Invert, 0}, "0011100110", "1100011001"},
        LineCase{"LevelSensorDelayed2", {Line::D3, Kind::Delay, 2}, "0011100110", "0000111001"},
        LineCase{"D7Delayed1", {Line::D7, Kind::Delay, 1}, "1011100110", "1101110011"},
        LineCase{"NoFaultHeater", {Line::Heater, Kind::None, 0}, "0011100110", "0011100110"},
        LineCase{"PumpStuckOff", {Line::Pump, Kind::Stuck0, 0}, "0011100110", "0000000000"},
        LineCase{"ChillerStuckOff", {Line::Chiller, Kind::Stuck0, 0}, "0011100110", "0000000000"},
        LineCase{"ValveStuckOn", {Line::Valve, Kind::Stuck1, 0}, "0011100110", "1111111111"},
        LineCase{"ChillerStuckOn", {Line::Chiller, Kind::Stuck1, 0}, "0011100110", "1111111111"},
        LineCase{"HeaterDelayed3", {Line::Heater, Kind::Delay, 3}, "1110000110", "1111110000"},
        LineCase{"ChillerDelayed1", {Line::Chiller, Kind::Delay, 1}, "0011100110", "0001110011"}),
    [](const ::testing::TestParamInfo<LineCase>& row) { return std::string(row.param.name); });

// The ticks on which an intermittent line flips, over `ticks` scan ticks with a steady plant.
std::string flipsOf(Line line, std::uint32_t perMille, std::uint64_t seed, int ticks) {
    Log log;
    FakePort port(log);
    FaultLayer layer(port, seed);
    EXPECT_TRUE(layer.start());
    layer.set({line, Kind::Intermittent, perMille});
    std::string out;
    for (int n = 1; n <= ticks; ++n) {
        layer.tickBegins(Timer::Scan, n * scanPeriod, static_cast<std::uint32_t>(n));
        if (faults::isOutput(line)) {
            port.status = statusWith(line, false);
            std::uint32_t value = 0;
            EXPECT_TRUE(layer.read(signal::statusRegister, value));
            out += lineOf(line, static_cast<std::uint8_t>(value)) ? '1' : '0';
        } else {
            EXPECT_TRUE(layer.write(signal::dataRegister, 0));
            out += port.dataRegister() != 0 ? '1' : '0';
        }
    }
    return out;
}

TEST(FaultLayerIntermittent, FlipsAboutItsShareOfTicksAndReplaysWithItsSeed) {
    for (const Line line : {Line::D3, Line::Heater}) {
        const std::string first = flipsOf(line, 250, 7, 4000);
        EXPECT_EQ(first, flipsOf(line, 250, 7, 4000)) << "the same seed flips the same ticks";
        EXPECT_NE(first, flipsOf(line, 250, 8, 4000)) << "another seed flips others";
        const auto flipped = std::count(first.begin(), first.end(), '1');
        EXPECT_GT(flipped, 900);
        EXPECT_LT(flipped, 1100);
    }
    EXPECT_EQ(flipsOf(Line::D3, 1000, 7, 50), std::string(50, '1')) << "100% always flips";
}

TEST(FaultLayerArming, AFaultArmedAtATickAppliesOnThatTickAndClearsAtItsTime) {
    Log log;
    FakePort port(log);
    FaultLayer layer(port);
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(layer.arm({{Line::D3, Kind::Stuck1, 0}, {faults::When::At::Tick, RunTime{0}, 5, {}}}));
    ASSERT_TRUE(layer.arm({{Line::D3, Kind::None, 0}, {faults::When::At::Time, 480ms, 0, {}}}));
    ASSERT_TRUE(layer.write(signal::dataRegister, 0));
    std::string seen;
    for (std::uint32_t tick = 1; tick <= 10; ++tick) {
        layer.tickBegins(Timer::Scan, tick * scanPeriod, tick);
        // The wire changes at the tick's start, before the plant writes anything.
        seen += port.dataRegister() == 8 ? '1' : '0';
    }
    EXPECT_EQ(seen, "0000111000") << "stuck from tick 5 to the tick at 480 ms";
    EXPECT_TRUE(layer.armed().empty());
}

TEST(FaultLayerArming, TheFaultsEndWithThePort) {
    Log log;
    FakePort port(log);
    FaultLayer layer(port);
    ASSERT_TRUE(layer.start());
    layer.set({Line::D4, Kind::Stuck1, 0});
    ASSERT_TRUE(layer.write(signal::dataRegister, signal::clearedImage));
    EXPECT_EQ(port.dataRegister(), 16);
    layer.stop();
    EXPECT_EQ(port.dataRegister(), signal::clearedImage) << "every input low once the run is over";
    layer.set({Line::D3, Kind::Stuck1, 0});
    EXPECT_EQ(port.accessesWhileStopped, 0) << "a fault set after the run leaves the port alone";
}

// A batch on the virtual bench, START at 1 s, with or without the fault layer between the run and the
// port, and the faults of a scenario armed before the start-up.
struct FaultBench {
    VirtualPort port;
    VirtualController controller{port};
    NotedPort noted{port};
    FaultLayer layer{noted};
    Log log;
    RecordingSound sound{log};
    ManualClock clock;
    Run run;
    Recorder recorder{run};
    faults::FaultRecording recording{recorder};

    explicit FaultBench(bool withLayer)
        : run(withLayer ? static_cast<PortDriver&>(layer) : noted, sound, clock) {
        noted.run = &run;
        run.addDisplay(recorder);
        run.addObserver(recorder);
        if (withLayer) {
            run.addObserver(layer);
            layer.addListener(recording);
        }
        run.setController([this] { controller.scan(); }, VirtualController::scanInterval);
    }

    // Runs until the batch is back at the start, or `until`.
    void runBatch(RunTime until = 60s) { ASSERT_TRUE(runVirtualBatch(run, controller, until)); }

    [[nodiscard]] std::vector<TraceRecord> records() const { return allRecords(recorder); }
};

bool sameRecord(const TraceRecord& a, const TraceRecord& b) {
    return a.time == b.time && a.scan == b.scan && a.number == b.number && a.temperature == b.temperature &&
           a.shownTemperature == b.shownTemperature && a.level == b.level && a.lamps == b.lamps &&
           a.kind == b.kind && a.event == b.event && a.status == b.status && a.data == b.data;
}

TEST(FaultLayerBatch, WithoutFaultsTheWholeBatchIsTickIdenticalWithAndWithoutTheLayer) {
    FaultBench bare(false);
    bare.runBatch();
    FaultBench layered(true);
    layered.runBatch();
    EXPECT_EQ(layered.noted.accesses, bare.noted.accesses);
    const auto a = bare.records();
    const auto b = layered.records();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t n = 0; n < a.size(); ++n) {
        ASSERT_TRUE(sameRecord(a[n], b[n])) << "record " << n;
    }
    EXPECT_GT(bare.run.scans(), 250U) << "a whole batch";
}

// A row of a .csv trace whose plant's D3 is high and whose data byte on the wire has D3 low.
bool hasRowWithD3HighAtThePlantAndLowOnTheWire(const std::string& table) {
    std::istringstream rows(table);
    for (std::string row; std::getline(rows, row);) {
        std::vector<std::string> fields;
        std::stringstream cells(row);
        for (std::string cell; std::getline(cells, cell, ',');) {
            fields.push_back(cell);
        }
        if (fields.size() >= 26 && fields[1] != "tick" && fields[11] == "1" &&
            (std::stoi(fields.back()) & 8) == 0) {
            return true;
        }
    }
    return false;
}

TEST(FaultLayerBatch, AScenarioWithTheLevelSensorStuckAt0OverfillsTheTankAndTheTraceShowsBothViews) {
    const auto scenario = faults::parseScenario(
        "# the level sensor never comes\n[[fault]]\nline = \"d3\"\nkind = \"stuck0\"\nat = \"20t\"\n",
        "overfill.toml");
    ASSERT_TRUE(scenario) << scenario.error().message();
    FaultBench b(true);
    for (const auto& armed : scenario->faults) {
        ASSERT_TRUE(b.layer.arm(armed));
    }
    const auto folder =
        std::filesystem::temp_directory_path() / ("pasteurizer-faults-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto csv = TraceFile::create((folder / "overfill.csv").string(), b.recorder, {});
    ASSERT_TRUE(csv) << csv.error().message();
    b.runBatch(30s);
    (*csv)->finish();

    EXPECT_EQ(b.run.state().i_fill, 21) << "the tank filled to its top";
    EXPECT_EQ(b.controller.step(), BatchStep::Filling) << "the controller never heard the level sensor";
    bool event = false;
    bool bothViews = false;
    TraceRecord wire;
    for (const TraceRecord& r : b.records()) {
        event =
            event || (r.kind == RecordKind::Event && r.event == TraceEvent::Fault &&
                      r.number == static_cast<std::int32_t>(faults::encode({Line::D3, Kind::Stuck0, 0})) &&
                      r.scan == 20 && r.time == 20 * scanPeriod.count());
        if (r.kind == RecordKind::Wire) {
            wire = r;
        }
        // A tick's sample holds the plant's view; the Wire record before it the controller's.
        bothViews = bothViews || (r.kind == RecordKind::Sample && (r.data & 8U) != 0 && wire.number == 1 &&
                                  (wire.data & 8U) == 0);
    }
    EXPECT_TRUE(event) << "the fault event on scan tick 20";
    EXPECT_TRUE(bothViews);

    // The spreadsheet: the event in words, the plant's D3 high and the wire's low on the same row.
    std::ifstream file(folder / "overfill.csv", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string table = text.str();
    EXPECT_THAT(table, ::testing::HasSubstr("fault d3 stuck0"));
    EXPECT_THAT(table, ::testing::HasSubstr(",wire_status,wire_data\r\n"));
    EXPECT_TRUE(hasRowWithD3HighAtThePlantAndLowOnTheWire(table));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace pasteurizer::testing

namespace pasteurizer::testing {
namespace {

using namespace pasteurizer::faults;

// A fault inside the plant, armed as a wiring fault is: the plant changes, the wire passes unchanged, the
// trace has the fault's event, and "ok" gives the plant back.
TEST(FaultLayerPhysics, AJammedPumpArmedOnAConditionKeepsTheTankFullUntilCleared) {
    FaultBench b(true);
    SignalSampler signals(b.run);
    b.run.addDisplay(signals);
    b.layer.watch(signals);
    b.layer.actOn(b.run.physics().faults());
    const auto jammed = parseFault("pump=jammed@when:level >= 10");
    ASSERT_TRUE(jammed) << jammed.error().message();
    const auto armed = b.layer.arm(*jammed);
    ASSERT_TRUE(armed) << armed.error().message();
    b.runBatch(30s);
    EXPECT_GE(b.run.state().i_fill, 15) << "the pump ran and moved nothing";
    EXPECT_EQ(b.controller.step(), BatchStep::Draining);
    EXPECT_TRUE(b.run.physics().faults().drainJammed);
    const auto records = b.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const TraceRecord& r) {
        return r.kind == RecordKind::Event && r.event == TraceEvent::Fault &&
               r.number == static_cast<std::int32_t>(encode({Line::Pump, Kind::Jammed, 0}));
    }));
    EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](const TraceRecord& r) {
        return r.kind == RecordKind::Wire && r.number == 1;
    })) << "the wires carry what they always do";

    b.layer.set({Line::Pump, Kind::None, 0});
    EXPECT_EQ(b.run.physics().faults(), PlantFaults{.noiseSeed = 1}) << "ok gives the plant back";
}

TEST(FaultLayerPhysics, AFaultOnAnotherLineChangesNothing) {
    VirtualPort port;
    FaultLayer layer(port, 9);
    PlantFaults plant;
    layer.actOn(plant);
    layer.set({Line::D0, Kind::Leak, 5});
    EXPECT_EQ(layer.fault(Line::D0).kind, Kind::None);
    layer.set({Line::Heater, Kind::Weak, 250});
    layer.set({Line::D2, Kind::Noise, 300});
    EXPECT_EQ(plant, (PlantFaults{.heaterFactor = 0.25, .noise = 3.0, .noiseSeed = 9}));
    layer.set({Line::Heater, Kind::Stuck1, 0});
    EXPECT_EQ(plant.heaterFactor, 1.0) << "a wiring fault replaces the line's physics fault";
}

} // namespace
} // namespace pasteurizer::testing
