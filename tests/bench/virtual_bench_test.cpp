// The virtual bench: its port, its controller's batch program and manual mode, and a whole batch of the
// plant against it with the time advanced by hand.

#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "plant/include_dll.h"
#include "plant/run_error.h"
#include "sound/cues.h"
#include "tests/support/recording_bench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace pasteurizer {
namespace {

using signal::ControllerOutputs;
using signal::statusByteFor;
using ::testing::ElementsAre;

// Designated initialisers name only what is on. An output that is not named keeps its default, and
// since allOff names none, each constant below differs from it in one output.
constexpr ControllerOutputs allOff{};
constexpr ControllerOutputs valve{.inletValve = true};
constexpr ControllerOutputs heat{.heater = true};
constexpr ControllerOutputs chill{.chiller = true};
constexpr ControllerOutputs pump{.drainPump = true};

// Data-line bytes as the plant writes them.
constexpr std::uint8_t rest = 112;         // D4, D5, D6
// 112 | 1 = 113. The plant's resting bits stay set, so START shows up as one changed bit.
constexpr std::uint8_t start = rest | 1;   // + D0
// 112 | 8 = 120: the level sensor is on and the temperature sensor still off.
constexpr std::uint8_t full = rest | 8;    // + D3
// 120 | 4 = 124. The controller's program tells the hot tank from the merely full one by this D2
// bit alone.
constexpr std::uint8_t fullHot = full | 4; // + D2

// The simulator's side may read the status register at 889 and write the data register at 888, and
// only between start and stop. The other calls return false, and a refused write must leave the
// data lines as they were.
TEST(VirtualPort, SimulatorSideReachesOnlyTheTwoRegistersWhileRunning) {
    VirtualPort port;
    Include_dll access(port);
    std::uint32_t value = 0;
    EXPECT_FALSE(port.read(889, value)) << "not started";
    EXPECT_FALSE(port.write(888, 1)) << "not started";

    ASSERT_TRUE(port.start());
    EXPECT_EQ(access.vbIn(889), signal::disconnectedStatus) << "no controller scan yet: all outputs off";
    port.driveStatus(0x87);
    EXPECT_EQ(access.vbIn(889), 0x87);
    // Only the low eight bits fit on the data lines: 0x1A5 loses its ninth bit and arrives as
    // 0xA5. The refused writes further down are checked against this value.
    access.vbOut(888, 0x1A5);
    EXPECT_EQ(port.dataLines(), 0xA5);

    EXPECT_FALSE(port.read(888, value));
    EXPECT_FALSE(port.write(889, 1));
    EXPECT_FALSE(port.write(890, 1));
    EXPECT_EQ(port.dataLines(), 0xA5) << "a refused write leaves the lines";

    // Stopping brings back the state before start: the same two registers that worked a moment ago
    // refuse both calls.
    port.stop();
    EXPECT_FALSE(port.read(889, value));
    EXPECT_FALSE(port.write(888, 0));
}

// One scan with these data lines; the status byte the controller drives after it.
struct Scan {
    std::uint8_t dataLines;
    ControllerOutputs expected;
    BatchStep step;
};

struct ProgramCase {
    const char* name;
    std::vector<Scan> scans;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure, not a
// dump of the struct's bytes.
void PrintTo(const ProgramCase& row, std::ostream* out) {
    *out << row.name;
}

class BatchProgramTest : public ::testing::TestWithParam<ProgramCase> {};

// One controller lives through all the scans of a case, so each row's expected step depends on the
// rows before it. Rows can't be reordered or dropped without working out the later ones again.
TEST_P(BatchProgramTest, DrivesTheOutputsScanByScan) {
    VirtualPort port;
    VirtualController controller(port);
    int n = 0;
    for (const Scan& scan : GetParam().scans) {
        port.driveStatus(0); // whatever was there, the scan drives every line
        // The port is started again before every scan without a stop in between, so the test also
        // needs start to succeed on a port that already runs, and the controller to keep its step
        // across it.
        ASSERT_TRUE(port.start());
        ASSERT_TRUE(port.write(888, scan.dataLines));
        controller.scan();
        EXPECT_EQ(port.status(), statusByteFor(scan.expected)) << "scan " << n;
        EXPECT_EQ(controller.step(), scan.step) << "scan " << n;
        EXPECT_EQ(controller.inputs(), scan.dataLines) << "scan " << n;
        ++n;
    }
}

// The step moves at most once per scan. D0 going on starts Filling, D3 on leads to Heating, D2 on
// to Chilling, D2 off to Draining and D3 off back to waiting. A full tank at START (120 | 1 = 121)
// therefore still opens the valve for one scan before heating. In the reset case heating goes on
// although D3 has dropped, because that step waits only for D2 (112 | 4 = 116); the next two scans
// then see D2 off and D3 off and end the batch.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchProgramTest,
    ::testing::Values(ProgramCase{"WaitsWithEveryOutputOff",
                                  {{0, allOff, BatchStep::WaitingForStart},
                                   {rest, allOff, BatchStep::WaitingForStart},
                                   {full, allOff, BatchStep::WaitingForStart},
                                   {fullHot, allOff, BatchStep::WaitingForStart}}},
                      ProgramCase{"OneWholeBatch",
                                  {{rest, allOff, BatchStep::WaitingForStart},
                                   {start, valve, BatchStep::Filling},
                                   {start, valve, BatchStep::Filling},
                                   {rest, valve, BatchStep::Filling},
                                   {full, heat, BatchStep::Heating},
                                   {full, heat, BatchStep::Heating},
                                   {fullHot, chill, BatchStep::Chilling},
                                   {fullHot, chill, BatchStep::Chilling},
                                   {full, pump, BatchStep::Draining},
                                   {full, pump, BatchStep::Draining},
                                   {rest, allOff, BatchStep::WaitingForStart},
                                   {rest, allOff, BatchStep::WaitingForStart},
                                   {start, valve, BatchStep::Filling}}},
                      ProgramCase{"AHeldStartRunsOneBatchOnly",
                                  {{start, valve, BatchStep::Filling},
                                   {start | 8, heat, BatchStep::Heating},
                                   {start | 12, chill, BatchStep::Chilling},
                                   {start | 8, pump, BatchStep::Draining},
                                   {start, allOff, BatchStep::WaitingForStart},
                                   {start, allOff, BatchStep::WaitingForStart},
                                   {rest, allOff, BatchStep::WaitingForStart},
                                   {start, valve, BatchStep::Filling}}},
                      ProgramCase{"AFullTankAtStartGoesStraightOnToHeating",
                                  {{full | 1, valve, BatchStep::Filling}, {full, heat, BatchStep::Heating}}},
                      ProgramCase{"AResetPlantMidBatchEndsTheBatchByItsSensors",
                                  {{start, valve, BatchStep::Filling},
                                   {full, heat, BatchStep::Heating},
                                   {rest, heat, BatchStep::Heating},
                                   {rest | 4, chill, BatchStep::Chilling},
                                   {rest, pump, BatchStep::Draining},
                                   {rest, allOff, BatchStep::WaitingForStart}}}),
    [](const ::testing::TestParamInfo<ProgramCase>& row) { return std::string(row.param.name); });

// In manual mode setOutput only remembers the switch, and scan puts it on the status lines. START
// stays on throughout, to show that the batch program doesn't run beside the hand switches.
TEST(VirtualController, ManualModeDrivesTheOutputsSwitchedByHandAtTheNextScan) {
    VirtualPort port;
    VirtualController controller(port, ControllerMode::Manual);
    ASSERT_TRUE(port.start());
    ASSERT_TRUE(port.write(888, start));

    controller.setOutput(ControllerOutput::InletValve, true);
    EXPECT_EQ(port.status(), signal::disconnectedStatus) << "not before the scan";
    controller.scan();
    EXPECT_EQ(port.status(), statusByteFor(valve)) << "START does not run the batch program by hand";

    controller.setOutput(ControllerOutput::InletValve, false);
    controller.setOutput(ControllerOutput::Heater, true);
    controller.setOutput(ControllerOutput::Chiller, true);
    controller.setOutput(ControllerOutput::DrainPump, true);
    controller.scan();
    // The heater, the chiller and the pump may all be on together: manual mode does not hold back
    // combinations that the batch program never makes.
    EXPECT_EQ(port.status(), statusByteFor({.drainPump = true, .heater = true, .chiller = true}));
    EXPECT_EQ(controller.outputs(), (ControllerOutputs{.drainPump = true, .heater = true, .chiller = true}));
}

// A mode change clears the outputs in both directions, so nothing switched on under one mode stays
// on under the other.
TEST(VirtualController, ChangingModeSwitchesEveryOutputOff) {
    VirtualPort port;
    VirtualController controller(port, ControllerMode::Manual);
    ASSERT_TRUE(port.start());
    controller.setOutput(ControllerOutput::Heater, true);
    controller.scan();
    ASSERT_EQ(port.status(), statusByteFor(heat));

    // The heater was on until here. The next scan must show it off, along with the pump that
    // setOutput tries to switch on in automatic mode.
    controller.setMode(ControllerMode::Automatic);
    controller.setOutput(ControllerOutput::DrainPump, true); // no hand switching in automatic mode
    controller.scan();
    EXPECT_EQ(port.status(), statusByteFor(allOff));

    ASSERT_TRUE(port.write(888, start));
    controller.scan();
    ASSERT_EQ(port.status(), statusByteFor(valve));
    // The change comes in the middle of Filling, with the valve open and START still on the lines,
    // which sets up the last check.
    controller.setMode(ControllerMode::Manual);
    controller.scan();
    EXPECT_EQ(port.status(), statusByteFor(allOff)) << "the valve does not stay open";
    // D0 has stayed on since the first automatic scan. The controller has to know it as an old
    // START, or going back to automatic would begin a second batch by itself.
    controller.setMode(ControllerMode::Automatic);
    controller.scan();
    EXPECT_EQ(controller.step(), BatchStep::WaitingForStart) << "a held START is no new START";
}

// The simulator's side of a port, with every data-register write noted.
class NotingPort : public PortDriver {
public:
    // Keeps only a reference, so the wrapped port must outlive this object.
    explicit NotingPort(PortDriver& port)
        : m_port(port) {}
    Expected<void> start() override { return m_port.start(); }
    void stop() override { m_port.stop(); }
    bool read(std::uint16_t address, std::uint32_t& value) override { return m_port.read(address, value); }
    bool write(std::uint16_t address, std::uint32_t value) override {
        const bool written = m_port.write(address, value);
        // Only writes that the port accepted are noted, cut to eight bits as the port cuts them,
        // so the list matches what was really on the data lines.
        if (written && address == 888) {
            dataWrites.push_back(static_cast<int>(value & 0xFFU));
        }
        return written;
    }
    std::vector<int> dataWrites;

private:
    PortDriver& m_port;
};

// The plant and the controller on the virtual bench, each on its own timer, with a clock advanced by
// hand a millisecond at a time: the plant scans every 60 ms, its pulse timer ticks every 500 ms, the
// controller scans every 25 ms.
class BatchOnTheVirtualBench : public ::testing::Test {
protected:
    // The first timed scan is not due until 25 ms. This extra one puts the controller's own
    // outputs on the status lines straight after the form has loaded.
    void SetUp() override {
        ASSERT_TRUE(plant.Form_Load());
        controller.scan();
    }

    // Advances the time to `until` ms, running every timer that falls due on the way.
    void runTo(long until) {
        // The millisecond `until` itself is left for the next call, so runTo(now + 1) runs exactly
        // one. Within a millisecond the plant goes before the controller: at 300 ms, where both
        // are due, the controller already sees the byte the plant has just written, and the plant
        // sees the answer at its next tick.
        for (; now < until; ++now) {
            // A float near 36000 has steps of 1/256 s, so this clock moves on about every 4 ms and
            // not at each millisecond. Times measured with it are that coarse.
            clock.now = startOfDay + static_cast<float>(now) / 1000.0F;
            if (now % 60 == 0) {
                plant.Timer1_Timer();
            }
            if (now % 500 == 0) {
                plant.Timer2Pulse_Timer();
            }
            if (now % VirtualController::scanInterval.count() == 0) {
                controller.scan();
            }
        }
    }

    // Runs until the controller's outputs are these, or gives up after a simulated minute.
    void runUntilOutputs(ControllerOutputs wanted) {
        const long limit = now + 60'000;
        // Returns at once when the outputs already match. A timeout is not reported here; the
        // caller's next expectation has to catch it.
        while (now < limit && controller.outputs() != wanted) {
            runTo(now + 1);
        }
    }

    // The data-register bytes, each run of equal writes once.
    [[nodiscard]] std::vector<int> dataChanges() const {
        std::vector<int> changes;
        for (const int write : noted.dataWrites) {
            // Compares with the last byte kept, not with all of them, so a byte that comes back
            // later is listed again: 112, 112, 113, 112 gives 112, 113, 112.
            if (changes.empty() || changes.back() != write) {
                changes.push_back(write);
            }
        }
        return changes;
    }

    static constexpr float startOfDay = 10 * 3600.0F;
    // Starts at 1 because 0 is a multiple of every interval and would fire all three timers at
    // once.
    long now = 1;
    // The order of these members matters: the controller and the noting port refer to the port,
    // and the plant is built from the noting port, the window, the sound and the clock. Each must
    // be declared after what it uses.
    VirtualPort port;
    // Works on the port directly and not through the noting one, so the noted bytes are the
    // plant's alone.
    VirtualController controller{port};
    NotingPort noted{port};
    testing::Log log;
    testing::RecordingWindow window{log};
    testing::RecordingSound sound{log};
    testing::ManualClock clock;
    Pasteurizer plant{noted, window, sound, clock};
};

// Follows the batch by the controller's outputs, with each wait starting where the last one ended,
// and reads the plant's window at each change. The order of the waits is part of the test.
TEST_F(BatchOnTheVirtualBench, StartRunsOneWholeBatchToTheDrainedTank) {
    runTo(1000);
    EXPECT_EQ(controller.step(), BatchStep::WaitingForStart);
    EXPECT_EQ(port.status(), statusByteFor(allOff));
    // Forgets the sounds of the first second, so the list at the end holds only what the batch
    // itself played.
    sound.commands.clear();

    plant.D0_Click();
    runUntilOutputs(valve);
    runUntilOutputs(heat);
    EXPECT_EQ(window.levelColumn(), "###############.......") << "full at the 15th step";
    runUntilOutputs(chill);
    EXPECT_EQ(window.text(Indicator::Text_TEMPERATURE), "160");
    runUntilOutputs(pump);
    EXPECT_EQ(window.text(Indicator::Text_TEMPERATURE), "44");
    runUntilOutputs(allOff);
    // One more second lets the plant take in the closed outputs and update its window before the
    // final checks.
    runTo(now + 1000);

    EXPECT_EQ(controller.step(), BatchStep::WaitingForStart);
    // Drained: the pump stops when D3 goes off, before the tick that would darken the bottom bar too.
    EXPECT_EQ(window.levelColumn(), "#.....................");
    EXPECT_EQ(window.text(Indicator::Text_TEMPERATURE), "70");
    EXPECT_EQ(window.text(Indicator::Text_D3), "0");
    EXPECT_EQ(window.text(Indicator::Text_D2), "0");
    // 143 scan ticks of 60 ms from the high limit to the last tick above the low limit: 8.58 s.
    EXPECT_EQ(window.text(Indicator::Text_elapse), "8");
    // In numbers 112, 113, 112, 120, 124, 120, 112. One click puts D0 on and the plant takes it
    // off again by itself, so the controller must have caught START in between.
    EXPECT_THAT(dataChanges(), ElementsAre(rest, start, rest, full, fullHot, full, rest));
    EXPECT_THAT(sound.commands,
                ElementsAre("wave open-heineken.wav x1 long", "wave Sounds\\inletOpen.wav x1",
                            "wave Sounds\\clockChimes.wav x2", "wave Sounds\\clockChimes.wav x2",
                            "wave Sounds\\clockChimes.wav x2", "wave filling-heineken.wav x1",
                            "wave Sounds\\thank_you.wav x2"));
}

} // namespace
} // namespace pasteurizer
