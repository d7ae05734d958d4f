// The GPIO driver on the stand-in board: what it claims, what the logic reads, what the controller
// receives on its lines, and every start-up failure with its cause and fix.

#include "plant/gpio/gpio_driver.h"
#include "plant/include_dll.h"
#include "plant/run_error.h"
#include "tests/plant/driver_test_support.h"
#include "tests/plant/gpio/fake_gpiod.h"
#include "tests/support/recording_bench.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace pasteurizer::gpio {
namespace {

using ::testing::ElementsAre;

// The Raspberry Pi header's lines as the controller is wired to them: D0 to D7, then the drain pump,
// inlet valve, heater and chiller.
constexpr std::array<unsigned, 8> dataLines{17, 27, 22, 23, 24, 25, 12, 16};
// BCM numbers in the order in which the driver claims and reads them. The same order runs through
// the expected log lines (5,6,13,19) and through status bits 4 to 7, so a new output needs its
// place in all three.
constexpr unsigned drainPump = 5;
constexpr unsigned inletValve = 6;
constexpr unsigned heater = 13;
constexpr unsigned chiller = 19;

// The exact text the fake logs for the first claim. The pull-up matters because the controller
// pulls these lines low to switch something on: with nothing connected they read 1, which means
// off.
const std::string requestInputs = "request inputs 5,6,13,19 pull-up";
// The numbers stand in D0 to D7 order, not sorted, and the zeros after the equals sign are levels
// given with the claim itself, so no separate set appears in the log at start.
const std::string requestOutputs = "request outputs 17,27,22,23,24,25,12,16 = 0,0,0,0,0,0,0,0";

std::vector<std::string> requests() {
    return testing::linesOf(fake_gpiod_log());
}

// Asks the board for the levels rather than the driver, in D0 to D7 order. Since a released output
// keeps its last level, this also works after stop() and shows what the controller would still
// see.
std::vector<int> dataLevels() {
    std::vector<int> levels;
    levels.reserve(dataLines.size());
    for (const unsigned line : dataLines) {
        levels.push_back(fake_gpiod_level(line));
    }
    return levels;
}

// A map file in a folder of its own, gone with the test.
class MapFile {
public:
    // mkdtemp() overwrites the X's in place, so the template has to be a writable array and not a
    // string literal. The temporary stream is destroyed at the end of its statement, which flushes
    // and closes the file before a driver opens it.
    explicit MapFile(const std::string& text) {
        char folder[] = "/tmp/gpio-map-test-XXXXXX";
        m_folder = ::mkdtemp(folder);
        std::ofstream(path()) << text;
    }
    ~MapFile() { std::filesystem::remove_all(m_folder); }
    // The destructor removes the folder, so a copy would delete the file while the other object
    // still names it.
    MapFile(const MapFile&) = delete;
    MapFile& operator=(const MapFile&) = delete;
    // The file name shows up in the parser's messages: the MalformedMapFile row expects
    // "board.toml:11: ".
    [[nodiscard]] std::string path() const { return (m_folder / "board.toml").string(); }

private:
    std::filesystem::path m_folder;
};

// The Raspberry Pi map with one data line changed.
std::string mapWithD3(const std::string& d3) {
    return "[controller_outputs]\nbias = \"pull-up\"\n"
           "drain_pump = { line = 5, active_low = true }\ninlet_valve = { line = 6, active_low = true }\n"
           "heater = { line = 13, active_low = true }\nchiller = { line = 19, active_low = true }\n"
           "[controller_inputs]\nD0 = 17\nD1 = 27\nD2 = 22\nD3 = " +
           d3 + "\nD4 = 24\nD5 = 25\nD6 = 12\nD7 = 16\n";
}

class GpioDriverTest : public ::testing::Test {
protected:
    // The fake board is one state for the whole process, so each test has to begin by clearing
    // what the previous one held, drove or logged.
    void SetUp() override { fake_gpiod_reset(); }
    // The fixture's driver is still alive here, so it is stopped first and the counts are taken
    // afterwards. They cover drivers local to a test body too: those are already destroyed by now,
    // and a claim they left behind would show up.
    void TearDown() override {
        driver.stop();
        EXPECT_EQ(fake_gpiod_requested_count(), 0) << "lines left claimed";
        EXPECT_EQ(fake_gpiod_open_count(), 0) << "the chip was left open";
    }

    // Start, then forget the requests of the start.
    void started() {
        // The result is asserted with its message, so a failed start names its cause. Clearing the
        // log afterwards lets a test compare or count just the requests its own accesses make.
        const auto driverStarted = driver.start();
        ASSERT_TRUE(driverStarted) << driverStarted.error().message();
        fake_gpiod_clear_log();
    }

    // The order of these two members matters: port is initialised from driver, so driver has to be
    // constructed first and destroyed last.
    GpioDriver driver;
    Include_dll port{driver};
};

TEST_F(GpioDriverTest, StartClaimsEveryLineOnceWithTheOutputsOff) {
    EXPECT_EQ(driver.connection(), "GPIO gpiochip0");
    const auto driverStarted = driver.start();
    ASSERT_TRUE(driverStarted) << driverStarted.error().message();
    EXPECT_THAT(requests(), ElementsAre("open gpiochip0", requestInputs, requestOutputs));
    // Four controller outputs plus eight data lines.
    EXPECT_EQ(fake_gpiod_requested_count(), 12);
    EXPECT_EQ(driver.connection(), "GPIO gpiochip0");
    // A repeated start reports success without touching the board: the log still has its three
    // entries. A second claim would be refused with EBUSY, because the lines are already
    // requested.
    EXPECT_TRUE(driver.start()) << "a second start keeps the claim";
    EXPECT_EQ(requests().size(), 3U);
}

TEST_F(GpioDriverTest, TheChipMayBeNamedByPathNumberOrLabelAndShowsItsKernelName) {
    // Before the start the driver can only show the name it was given; once the chip is open it
    // shows the chip's own name, the same for all three spellings. Each driver goes out of scope
    // at the end of its round and has to free the lines, or the next round's claim would meet
    // EBUSY.
    for (const char* chip : {"/dev/gpiochip0", "0", "pinctrl-bcm2711"}) {
        fake_gpiod_clear_log();
        GpioDriver named({.chip = chip, .mapFile = ""});
        EXPECT_EQ(named.connection(), std::string("GPIO ") + chip);
        const auto namedStarted = named.start();
        ASSERT_TRUE(namedStarted) << namedStarted.error().message();
        EXPECT_EQ(requests().front(), std::string("open ") + chip);
        EXPECT_EQ(named.connection(), "GPIO gpiochip0");
    }
}

TEST_F(GpioDriverTest, EachControllerOutputReadsAsOnTheParallelPort) {
    started();
    // Idle is 0x78, bits 3 to 6 set. The drain pump, inlet valve and heater each clear their bit
    // when on (4, 5, 6), while the chiller sets bit 7, as the parallel port's inverted Busy line
    // does. So the drain pump gives 0x78 - 0x10 = 0x68, the chiller 0x78 + 0x80 = 0xF8, and all
    // four together leave bits 7 and 3: 0x88.
    const struct {
        const char* name;
        std::vector<unsigned> pulledLow;
        std::int16_t status;
    } rows[] = {{"all off", {}, 0x78},
                {"drain pump", {drainPump}, 0x68},
                {"inlet valve", {inletValve}, 0x58},
                {"heater", {heater}, 0x38},
                {"chiller", {chiller}, 0xF8},
                {"inlet valve and heater", {inletValve, heater}, 0x18},
                {"all on", {drainPump, inletValve, heater, chiller}, 0x88}};
    for (const auto& row : rows) {
        // Lets go of all four lines so that they return to their pull-up; otherwise a line pulled
        // low in an earlier row would still count as on in this one.
        for (const unsigned line : {drainPump, inletValve, heater, chiller}) {
            fake_gpiod_drive(line, -1);
        }
        for (const unsigned line : row.pulledLow) {
            fake_gpiod_drive(line, 0);
        }
        EXPECT_EQ(port.vbIn(889), row.status) << row.name;
    }
    EXPECT_EQ(requests().back(), "get 5,6,13,19 -> 0,0,0,0") << "one read of the four lines per access";
}

TEST_F(GpioDriverTest, EachDataByteGoesOutOnTheEightLinesInOneWrite) {
    started();
    // Just the low eight bits go out: 0x1A5 is sent as 0xA5, binary 1010 0101, which from D0
    // upwards is 1,0,1,0,0,1,0,1. The closing 0 shows that lines set high by earlier rows come
    // down again.
    const struct {
        std::int32_t value;
        std::vector<int> levels; // D0 to D7
    } rows[] = {{112, {0, 0, 0, 0, 1, 1, 1, 0}},   {120, {0, 0, 0, 1, 1, 1, 1, 0}},
                {125, {1, 0, 1, 1, 1, 1, 1, 0}},   {255, {1, 1, 1, 1, 1, 1, 1, 1}},
                {0x1A5, {1, 0, 1, 0, 0, 1, 0, 1}}, {0, {0, 0, 0, 0, 0, 0, 0, 0}}};
    for (const auto& row : rows) {
        port.vbOut(888, row.value);
        EXPECT_EQ(dataLevels(), row.levels) << "vbOut(888, " << row.value << ")";
    }
    // Six rows must leave six log entries. Setting the lines one at a time would leave 48, and the
    // controller could scan a half-changed byte in between.
    EXPECT_EQ(requests().size(), std::size(rows)) << "one write per access";
}

TEST_F(GpioDriverTest, StopDrivesEveryOutputOffThenReleasesAndMayComeAnyTime) {
    driver.stop(); // never started: nothing to do
    EXPECT_THAT(requests(), ElementsAre());
    started();
    // Raises all eight lines first, so that the drop to 0 at stop is a real change and not the
    // level they already had.
    port.vbOut(888, 255);
    fake_gpiod_clear_log();
    driver.stop();
    driver.stop();
    // The zeros have to be written before the release, because a released output stays at its last
    // level and the controller would go on seeing START or a sensor as on. The chip closes last,
    // since closing it would release the lines by itself. The second stop() adds nothing to the
    // log.
    EXPECT_THAT(requests(),
                ElementsAre("set 17,27,22,23,24,25,12,16 = 0,0,0,0,0,0,0,0",
                            "release 17,27,22,23,24,25,12,16", "release 5,6,13,19", "close gpiochip0"));
    EXPECT_THAT(dataLevels(), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
    std::uint32_t value = 0;
    EXPECT_FALSE(driver.read(889, value)) << "a stopped driver reads nothing";
    EXPECT_FALSE(driver.write(888, 1)) << "a stopped driver writes nothing";
}

TEST_F(GpioDriverTest, AnActiveLowDataLineIsHighWhileOffAndAfterStop) {
    const MapFile map(mapWithD3("{ line = 23, active_low = true }"));
    GpioDriver inverted({.chip = "", .mapFile = map.path()});
    const auto invertedStarted = inverted.start();
    ASSERT_TRUE(invertedStarted) << invertedStarted.error().message();
    // Off means high for D3, so the claim itself must already carry a 1 in the fourth place;
    // claiming with 0 would show the controller a level sensor that is on until the first write.
    EXPECT_THAT(requests().back(), "request outputs 17,27,22,23,24,25,12,16 = 0,0,0,1,0,0,0,0");
    Include_dll invertedPort(inverted);
    invertedPort.vbOut(888, 120);
    // 120 is binary 0111 1000, so D3 to D6 are on. D3 is inverted and goes low, while D4 to D6 go
    // high.
    EXPECT_THAT(dataLevels(), ElementsAre(0, 0, 0, 0, 1, 1, 1, 0));
    inverted.stop();
    EXPECT_THAT(dataLevels(), ElementsAre(0, 0, 0, 1, 0, 0, 0, 0));
}

// One way for start() to fail. arrange prepares the board before the driver is built, and an empty
// map selects the driver's default lines instead of a file.
struct StartFailure {
    const char* name;
    std::function<void()> arrange;
    std::string map; // the map file's text; empty: the default map
    std::vector<std::string> wantedInReason;
};

// GoogleTest calls this to show a parameter in its output; without it a row would be printed as
// raw bytes.
void PrintTo(const StartFailure& row, std::ostream* out) {
    *out << row.name;
}

class GpioStartFailureTest : public ::testing::TestWithParam<StartFailure> {
protected:
    void SetUp() override { fake_gpiod_reset(); }
    // Resets afterwards as well, so that a removed chip or a refused open does not reach the next
    // test in the process.
    void TearDown() override { fake_gpiod_reset(); }
};

TEST_P(GpioStartFailureTest, FailsWithTheCauseAndTheFixAndHoldsNothing) {
    const StartFailure& failure = GetParam();
    failure.arrange();
    const MapFile map(failure.map);
    // The map file is written for every row, but its path is passed on just when the row has a
    // text. With an empty path the driver never looks at the file, so rows about the chip or a
    // held line run on the default map.
    GpioDriver driver({.chip = "", .mapFile = failure.map.empty() ? "" : map.path()});

    testing::expectStartFails(driver, failure.wantedInReason);

    EXPECT_EQ(fake_gpiod_requested_count(), 0);
    EXPECT_EQ(fake_gpiod_open_count(), 0);
    // A failed start may have opened the chip and claimed some lines before it gave up, so those
    // entries are allowed in the log. A set or get would mean that it went on to use lines after
    // the failure.
    for (const std::string& request : requests()) {
        EXPECT_THAT(request, ::testing::Not(::testing::StartsWith("set"))) << "no line driven";
        EXPECT_THAT(request, ::testing::Not(::testing::StartsWith("get")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, GpioStartFailureTest,
    ::testing::Values(
        StartFailure{
            "NoChip",
            [] { fake_gpiod_remove_chip(); },
            "",
            {"Cannot use the GPIO chip gpiochip0: there is no such chip", "gpiodetect", "--port gpio:CHIP"}},
        StartFailure{"PermissionDenied",
                     [] { fake_gpiod_fail_open(EACCES); },
                     "",
                     {"Cannot open the GPIO chip gpiochip0: permission denied", "Join the group",
                      "/dev/gpiochip0", "adduser $USER", "log out and in again"}},
        StartFailure{"NoLineWithThatNumber",
                     [] {},
                     mapWithD3("58"),
                     {"Cannot use gpiochip0 for D3: the chip has no line 58 (its lines are 0 to 57)",
                      "gpioinfo gpiochip0", "give D3 another line in the map file"}},
        StartFailure{"NoLineWithThatName",
                     [] {},
                     mapWithD3("\"GPIO_D3\""),
                     {"Cannot use gpiochip0 for D3: the chip has no line \"GPIO_D3\"", "gpioinfo gpiochip0"}},
        StartFailure{"LineNamedAndNumberedTwice",
                     [] {},
                     mapWithD3("\"GPIO17\""),
                     {"Cannot use gpiochip0: line 17 is both D0 and D3"}},
        StartFailure{"LineHeldByAnotherProgram",
                     [] { fake_gpiod_hold_line(23, "gpiomon"); },
                     "",
                     {"Cannot claim line 23 of gpiochip0 for D3: it is in use by \"gpiomon\"",
                      "Stop the program that holds it", "--gpio-map FILE"}},
        StartFailure{"LineHeldByAKernelDriver",
                     [] { fake_gpiod_hold_line(13, ""); },
                     "",
                     {"line 13 of gpiochip0 for heater: it is in use by another program or a kernel driver"}},
        StartFailure{"NoBiasSupport",
                     [] { fake_gpiod_refuse_bias(); },
                     "",
                     {"Cannot claim the input lines of gpiochip0 with pull-up resistors", "Linux 5.5",
                      "bias = \"as-is\""}},
        StartFailure{"MalformedMapFile",
                     [] {},
                     mapWithD3("{ line = 23, active_low = yes }"),
                     {"The GPIO map cannot be used: ", "board.toml:11: ", "Correct the file"}}),
    [](const ::testing::TestParamInfo<StartFailure>& row) { return std::string(row.param.name); });

struct FailedAccess {
    const char* name;
    unsigned failingLine; // 0: none
    std::function<void(Include_dll&)> access;
    const char* message;
};

void PrintTo(const FailedAccess& row, std::ostream* out) {
    *out << row.name;
}

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// deriving from TestWithParam would bring in a second Test base.
class GpioFailedAccessTest : public GpioDriverTest, public ::testing::WithParamInterface<FailedAccess> {};

TEST_P(GpioFailedAccessTest, RaisesError999AndReleasesTheLines) {
    const FailedAccess& failed = GetParam();
    started();
    if (failed.failingLine != 0) {
        // Set after the start, so that the claim succeeds and the access itself is what meets the
        // error.
        fake_gpiod_fail_line(failed.failingLine, EIO);
    }
    try {
        failed.access(port);
        FAIL() << "no error raised";
    } catch (const RunError& error) {
        EXPECT_EQ(error.number(), 999);
        EXPECT_STREQ(error.what(), failed.message);
    }
    // Nobody has called stop() at this point: the failing access itself made the driver let go.
    // The stop() in TearDown then finds nothing left to do.
    EXPECT_EQ(requests().back(), "close gpiochip0");
}

// The first two rows break one line of a bulk, which fails the whole read or write. The last two
// have no broken line: the driver refuses the direction, because 888 is just written and 889 just
// read.
INSTANTIATE_TEST_SUITE_P(
    Accesses, GpioFailedAccessTest,
    ::testing::Values(FailedAccess{"InputLineFailsBeforeAStatusRead", heater,
                                   [](Include_dll& p) { p.vbIn(889); }, "Error calling vbIn\r\nPort is  889"},
                      FailedAccess{"OutputLineFailsBeforeADataWrite", 23,
                                   [](Include_dll& p) { p.vbOut(888, 120); },
                                   "Error calling vbOut\r\nPort is  888\r\nValue is  120"},
                      FailedAccess{"ReadOfTheDataRegister", 0, [](Include_dll& p) { p.vbIn(888); },
                                   "Error calling vbIn\r\nPort is  888"},
                      FailedAccess{"WriteOfTheStatusRegister", 0, [](Include_dll& p) { p.vbOut(889, 5); },
                                   "Error calling vbOut\r\nPort is  889\r\nValue is  5"}),
    [](const ::testing::TestParamInfo<FailedAccess>& row) { return std::string(row.param.name); });

// The simulator's start-up, one scan tick and shutdown on the lines.
TEST(GpioWithThePlant, StartUpWritesTheResetImageAndShutdownLeavesEveryInputOff) {
    fake_gpiod_reset();
    testing::Log log;
    GpioDriver driver;
    testing::RecordingWindow window(log);
    testing::RecordingSound sound(log);
    testing::ManualClock clock;
    // Built last because it refers to the driver, window, sound and clock; they have to outlive
    // it.
    Pasteurizer plant(driver, window, sound, clock);

    ASSERT_TRUE(plant.Form_Load());
    // Pulls the inlet valve's line low so that the tick's single status read is recognisable in
    // the log as 1,0,1,1.
    fake_gpiod_drive(inletValve, 0);
    plant.Timer1_Timer();
    plant.Form_Unload();

    // The first set is the reset image 112, D4 to D6 on. Of the two all-zero writes, the last is
    // the one stop() makes before it releases, as in the stop test above; the one before it comes
    // from the plant.
    EXPECT_THAT(requests(),
                ElementsAre("open gpiochip0", requestInputs, requestOutputs,
                            "set 17,27,22,23,24,25,12,16 = 0,0,0,0,1,1,1,0", "get 5,6,13,19 -> 1,0,1,1",
                            "set 17,27,22,23,24,25,12,16 = 0,0,0,0,0,0,0,0",
                            "set 17,27,22,23,24,25,12,16 = 0,0,0,0,0,0,0,0",
                            "release 17,27,22,23,24,25,12,16", "release 5,6,13,19", "close gpiochip0"));
    EXPECT_THAT(dataLevels(), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
    // The driver is still in scope, so it was the unload that freed the lines and not the
    // destructor.
    EXPECT_EQ(fake_gpiod_requested_count(), 0);
}

} // namespace
} // namespace pasteurizer::gpio
