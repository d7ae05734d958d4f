// The command line: what each choice of port runs on, and what a user sees for help, version and errors.

#include "app/command_line.h"
#include "app/port_choice.h"
#include "bench/virtual_port_kind.h"
#include "model/plant_variant.h"
#include "plant/modbus/modbus_port_driver.h"
#include "plant/modbus/modbus_rtu_driver.h"
#include "plant/modbus/network.h"

#ifdef PASTEURIZER_HAVE_GPIO
#include "plant/gpio/gpio_driver.h"
#endif

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <vector>

namespace pasteurizer {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Tests list just what a user types after the program's name. The name goes in front here, because
// a full argument list starts with it and Qt's parser skips the first entry.
CommandLine parse(const std::vector<QString>& arguments) {
    QStringList all{QStringLiteral("pasteurizer-sim")};
    for (const QString& argument : arguments) {
        all << argument;
    }
    return parseCommandLine(all);
}

// A command line that must be accepted, with the port it must choose. Of device, base and mode,
// the test compares just the one that belongs to the row's kind; the other two are filler and
// can't make a row fail.
struct Runs {
    const char* name;
    std::vector<QString> arguments;
    std::string_view kind;
    // Compared for ppdev rows alone.
    std::string device;
    // Compared for ioport rows alone.
    std::uint16_t base;
    // Compared when the kind is neither ppdev nor ioport, which in this table means virtual.
    ControllerMode mode;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Runs.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Runs& row, std::ostream* out) {
    *out << row.name;
}

class CommandLineRunsTest : public ::testing::TestWithParam<Runs> {};

// The order of the checks matters: first that the line runs, then that the kind is right, and only
// then the settings, whose type depends on the kind. Both early checks are ASSERTs, so a wrong
// kind ends the test before settings are asked for under the wrong type.
TEST_P(CommandLineRunsTest, ChoosesThePort) {
    const Runs& row = GetParam();
    const CommandLine line = parse(row.arguments);
    // A refused line carries its error message in text, so a failure here shows why the parser
    // said no.
    ASSERT_TRUE(line.run) << line.text;
    ASSERT_EQ(line.port.name(), row.kind);
    // The settings type follows the kind: a string for ppdev, a 16-bit number for ioport,
    // VirtualBenchSettings for the rest. A row for a further kind, such as modbus, would land in
    // the last branch and needs a branch of its own.
    if (row.kind == "ppdev") {
        EXPECT_EQ(line.port.settings<std::string>(), row.device);
    } else if (row.kind == "ioport") {
        // The base is compared as a number, so the notation doesn't matter: "ioport:956" must give
        // the same value as 0x3BC, since 3*256 + 11*16 + 12 = 956.
        EXPECT_EQ(line.port.settings<std::uint16_t>(), row.base);
    } else {
        EXPECT_EQ(line.port.settings<VirtualBenchSettings>().mode, row.mode);
    }
}

// The kinds of port by the name --port gives them.
namespace Kind {
// These must equal what port.name() returns, since the test compares the two and also picks its
// branch by them.
constexpr std::string_view Ppdev = "ppdev";
constexpr std::string_view IoPort = "ioport";
constexpr std::string_view Virtual = "virtual";
} // namespace Kind
// Short name for the mode that most rows carry, so that a row fits on one line.
constexpr auto automatic = ControllerMode::Automatic;

// The first row has no arguments at all and fixes the default: ppdev on /dev/parport0. The last
// one mixes in Qt's own options, -platform and -reverse, which must pass without being refused as
// unknown. The lambda at the end turns a row's name into the test's name, so names have to be
// unique and made of letters and digits, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(
    Choices, CommandLineRunsTest,
    ::testing::Values(
        Runs{"NothingGivenIsTheFirstParallelPort", {}, Kind::Ppdev, "/dev/parport0", 0x378, automatic},
        Runs{"PpdevAlone", {"--port", "ppdev"}, Kind::Ppdev, "/dev/parport0", 0x378, automatic},
        Runs{"PpdevNamed", {"--port=ppdev:/dev/parport1"}, Kind::Ppdev, "/dev/parport1", 0x378, automatic},
        Runs{"IoportAlone", {"--port", "ioport"}, Kind::IoPort, "/dev/parport0", 0x378, automatic},
        Runs{"IoportHexBase", {"--port", "ioport:0xd010"}, Kind::IoPort, "/dev/parport0", 0xD010, automatic},
        Runs{"IoportDecimalBase", {"--port", "ioport:956"}, Kind::IoPort, "/dev/parport0", 0x3BC, automatic},
        Runs{"IoportHighestBase",
             {"--port", "ioport:0xFFFD"},
             Kind::IoPort,
             "/dev/parport0",
             0xFFFD,
             automatic},
        Runs{"VirtualIsAutomatic", {"--port", "virtual"}, Kind::Virtual, "/dev/parport0", 0x378, automatic},
        Runs{"VirtualAuto", {"--port", "virtual:auto"}, Kind::Virtual, "/dev/parport0", 0x378, automatic},
        Runs{"VirtualManual",
             {"--port", "virtual:manual"},
             Kind::Virtual,
             "/dev/parport0",
             0x378,
             ControllerMode::Manual},
        Runs{"ToolkitOptionsPass",
             {"-platform", "offscreen", "--port", "virtual", "-reverse"},
             Kind::Virtual,
             "/dev/parport0",
             0x378,
             automatic}),
    [](const ::testing::TestParamInfo<Runs>& row) { return std::string(row.param.name); });

// A command line that must be refused. The field says is a part of the expected message, not the
// whole of it, so a row can pin the words that matter and leave the rest free. Rows that leave
// guide null expect the general hint to --help.
struct Refused {
    const char* name;
    std::vector<QString> arguments;
    std::string says;
    const char* guide = nullptr; // a mistake in a file: the guide that explains the file, instead of --help
};

// Same purpose as the overload for Runs: a failure names the row instead of dumping its bytes.
void PrintTo(const Refused& row, std::ostream* out) {
    *out << row.name;
}

class CommandLineRefusedTest : public ::testing::TestWithParam<Refused> {};

// Whatever the mistake, a refusal has one shape: it does not run, it returns the usage status, its
// text starts with the program's name, and it ends with advice on where to read more. The advice
// is either a guide or the --help hint, never both for a row with a guide.
TEST_P(CommandLineRefusedTest, EndsWithAUsageErrorThatSaysWhatIsWrong) {
    const Refused& row = GetParam();
    const CommandLine line = parse(row.arguments);
    EXPECT_FALSE(line.run);
    EXPECT_EQ(line.exitStatus, usageError);
    EXPECT_THAT(line.text, ::testing::StartsWith("pasteurizer-sim: "));
    EXPECT_THAT(line.text, HasSubstr(row.says));
    if (row.guide != nullptr) {
        // The text before the colon says what the file is, the text after it which guide explains
        // it. For "a check file: grading.md" the colon is at 12.
        const std::string guide = row.guide; // "a check file: grading.md"
        const auto colon = guide.find(": ");
        // With the colon at 12, substr(0, 14) keeps "a check file: " with its space, so the
        // message must hold a new line "How to write a check file: /". The final slash demands an
        // absolute path without fixing the folder, which differs between machines.
        EXPECT_THAT(line.text, HasSubstr("\nHow to write " + guide.substr(0, colon + 2) + "/"));
        // The rest of the string, from 14 on, is "grading.md", so the message has to end in
        // "/docs/grading.md" and a line break, with nothing after the path.
        EXPECT_THAT(line.text, ::testing::EndsWith("/docs/" + guide.substr(colon + 2) + "\n"));
        EXPECT_THAT(line.text, Not(HasSubstr("--help")));
    } else {
        EXPECT_THAT(line.text, HasSubstr("Try 'pasteurizer-sim --help'."));
    }
}

// Some rows rest on the machine: /nonexistent must not exist and /tmp must be a folder, and the
// reasons after the colon are the system's own error texts. "Missing value after" and "Unknown
// option" are the wording of Qt's parser. FaultFileTwice names files that no test creates, yet
// expects the complaint about the repeat, so options are counted before files are read. The gpio
// rows stand outside the PASTEURIZER_HAVE_GPIO guard, so a build without the GPIO driver must give
// the same messages.
INSTANTIATE_TEST_SUITE_P(
    Errors, CommandLineRefusedTest,
    ::testing::Values(
        Refused{
            "UnknownPort",
            {"--port", "lpt1"},
            "unknown port \"lpt1\": use ppdev[:DEVICE], ioport[:BASE], virtual[:auto|manual|script:FILE], "
            "modbus[:ADDRESS:PORT], modbus-rtu:DEVICE[:BAUD[:PARITY[:STOPBITS]]], gpio[:CHIP] or avr:FILE"},
        Refused{"RtuWithoutDevice",
                {"--port", "modbus-rtu"},
                "--port modbus-rtu takes the path of a serial port"},
        Refused{"RtuRelativeDevice", {"--port", "modbus-rtu:ttyUSB0"}, "such as modbus-rtu:/dev/ttyUSB0"},
        Refused{"RtuOddBaud", {"--port", "modbus-rtu:/dev/ttyUSB0:19201"}, "not 19201"},
        Refused{"RtuUnknownParity",
                {"--port", "modbus-rtu:/dev/ttyUSB0:9600:X"},
                "--port modbus-rtu takes the path of a serial port"},
        Refused{"RtuUnitZero",
                {"--port", "modbus-rtu:/dev/ttyUSB0", "--modbus-unit", "0"},
                "--modbus-unit takes a unit address from 1 to 247, not \"0\""},
        Refused{
            "RtuUnitTooHigh", {"--port", "modbus-rtu:/dev/ttyUSB0", "--modbus-unit", "248"}, "not \"248\""},
        Refused{"UnitWithoutRtu",
                {"--port", "modbus", "--modbus-unit", "2"},
                "--modbus-unit needs --port modbus-rtu"},
        Refused{"RtuAllowList",
                {"--port", "modbus-rtu:/dev/ttyUSB0", "--modbus-allow", "10.0.0.1"},
                "--modbus-allow needs --port modbus"},
        Refused{"EmptyPort", {"--port="}, "unknown port \"\""},
        Refused{"PpdevRelativePath", {"--port", "ppdev:parport1"}, "such as ppdev:/dev/parport1"},
        Refused{"PpdevEmptyPath", {"--port", "ppdev:"}, "such as ppdev:/dev/parport1"},
        Refused{"IoportNotANumber", {"--port", "ioport:lpt"}, "such as ioport:0x378"},
        Refused{"IoportZero", {"--port", "ioport:0"}, "such as ioport:0x378"},
        Refused{"IoportPastTheLastPort", {"--port", "ioport:0xFFFE"}, "such as ioport:0x378"},
        Refused{"IoportTooBig", {"--port", "ioport:0x10000"}, "from 0x1 to 0xFFFC"},
        Refused{"PortGivenTwice", {"--port", "ioport", "--port", "virtual"}, "--port is given 2 times"},
        Refused{"RecordWithoutAKnownFormat",
                {"--port", "virtual", "--record", "run.txt"},
                "ending in .vcd or .csv"},
        Refused{"IoportTrailingText", {"--port", "ioport:0x378h"}, "such as ioport:0x378"},
        Refused{"VirtualUnknownMode", {"--port", "virtual:fast"}, "takes auto, manual or script:FILE"},
        Refused{"VirtualScriptMissing",
                {"--port", "virtual:script:/nonexistent.toml"},
                "/nonexistent.toml: cannot read the controller script: No such file or directory",
                "a controller script: grading.md"},
        Refused{"SpeedOnARealPort", {"--port", "ppdev", "--speed", "max"}, "runs in real time"},
        Refused{
            "SpeedNotANumber", {"--port", "virtual", "--speed", "fast"}, "--speed takes a factor above 0"},
        Refused{"PressStartWithoutHeadless",
                {"--port", "virtual", "--press-start", "1s"},
                "--press-start needs --headless"},
        Refused{"TrendPictureWithoutHeadless",
                {"--port", "virtual", "--trend-picture", "run.png"},
                "--trend-picture needs --headless"},
        Refused{"TrendPictureOfAnotherKind",
                {"--headless", "--port", "virtual", "--trend-picture", "run.jpg"},
                "--trend-picture takes a file name ending in .png or .svg, not \"run.jpg\""},
        Refused{"PressStartNotATime",
                {"--headless", "--port", "virtual", "--press-start", "soon"},
                "--press-start takes a run time"},
        Refused{
            "UntilNotAnEnd", {"--port", "virtual", "--until", "done"}, "--until takes batch or a run time"},
        Refused{"CheckFileMissing",
                {"--port", "virtual", "--check", "/nonexistent.toml"},
                "/nonexistent.toml: cannot read the check file: No such file or directory",
                "a check file: grading.md"},
        Refused{"CheckFileADirectory",
                {"--port", "virtual", "--check", "/tmp"},
                "/tmp: cannot read the check file: Is a directory",
                "a check file: grading.md"},
        Refused{"UntilGivenTwice",
                {"--headless", "--port", "virtual", "--until", "batch", "--until", "20s"},
                "--until is given 2 times: give it once"},
        Refused{"RecordGivenTwice",
                {"--port", "virtual", "--record", "a.csv", "--record", "b.vcd"},
                "--record is given 2 times: give it once"},
        Refused{"MaxRunWithoutHeadless",
                {"--port", "virtual", "--max-run", "5min"},
                "--max-run needs --headless"},
        Refused{"MaxRunNotATime",
                {"--headless", "--port", "virtual", "--max-run", "0s"},
                "--max-run takes a run time such as 30min, 600s or 10000 ticks, or none, not \"0s\""},
        Refused{"ReportWithoutCheck", {"--port", "virtual", "--report", "out.xml"}, "--report needs --check"},
        Refused{"PortWithoutValue", {"--port"}, "Missing value after '--port'"},
        Refused{"UnknownOption", {"--frobnicate"}, "Unknown option 'frobnicate'"},
        Refused{"StrayArgument", {"virtual"}, "unexpected argument \"virtual\""},
        Refused{"ModbusHostName",
                {"--port", "modbus:localhost:1502"},
                "--port modbus takes a numeric address; host names such as \"localhost\" are not looked up"},
        Refused{"ModbusNoPort", {"--port", "modbus:0.0.0.0"}, "such as modbus:0.0.0.0:1502"},
        Refused{"ModbusBeyondThisPcWithoutAllowList",
                {"--port", "modbus:0.0.0.0:1502"},
                "reachable from other machines: name the controllers allowed to connect with --modbus-allow"},
        Refused{"ModbusAllowWithoutModbus",
                {"--modbus-allow", "10.0.0.0/8"},
                "--modbus-allow needs --port modbus"},
        Refused{"ModbusWatchdogWithoutModbus",
                {"--port", "virtual", "--modbus-watchdog", "500"},
                "--modbus-watchdog needs --port modbus or --port modbus-rtu"},
        Refused{"ModbusAllowMalformed",
                {"--port", "modbus", "--modbus-allow", "10.0.0.1/8"},
                "--modbus-allow takes addresses or networks"},
        Refused{"ModbusWatchdogZero",
                {"--port", "modbus", "--modbus-watchdog", "0"},
                "--modbus-watchdog takes milliseconds"},
        Refused{"ModbusWatchdogText",
                {"--port", "modbus", "--modbus-watchdog", "soon"},
                "--modbus-watchdog takes milliseconds"},
        Refused{"GpioEmptyChip", {"--port", "gpio:"}, "--port gpio takes a GPIO chip's name"},
        Refused{"GpioMapWithoutGpio",
                {"--port", "virtual", "--gpio-map", "board.toml"},
                "--gpio-map needs --port gpio"},
        Refused{"GpioMapEmpty", {"--port", "gpio", "--gpio-map="}, "--gpio-map takes the path of a map file"},
        Refused{"ModbusWatchdogWithASpace",
                {"--port", "modbus", "--modbus-watchdog", " 500"},
                "--modbus-watchdog takes milliseconds from 1 to 3600000, such as 500, not \" 500\""},
        Refused{"ModbusWatchdogSigned",
                {"--port", "modbus", "--modbus-watchdog", "+500"},
                "--modbus-watchdog takes milliseconds"},
        Refused{"ModbusIdleTimeoutNegative",
                {"--port", "modbus", "--modbus-idle-timeout", "-1"},
                "--modbus-idle-timeout takes seconds from 0 (never) to 86400"},
        Refused{"ModbusIdleTimeoutTooLong",
                {"--port", "modbus", "--modbus-idle-timeout", "86401"},
                "--modbus-idle-timeout takes seconds"},
        Refused{"ModbusHoldWithoutModbus",
                {"--port", "virtual", "--modbus-hold"},
                "--modbus-hold needs --port modbus"},
        Refused{"ModbusIdleTimeoutWithoutModbus",
                {"--port", "virtual", "--modbus-idle-timeout", "5"},
                "--modbus-idle-timeout needs --port modbus"},
        Refused{"FaultUnknownLine", {"--fault", "d9=stuck0"}, "--fault d9=stuck0: no line \"d9\""},
        Refused{"FaultBadMoment", {"--fault", "d3=stuck0@later"}, "--fault d3=stuck0@later: the moment"},
        Refused{"FaultUnknownSignal",
                {"--fault", "d3=stuck0@when:lvl>=10"},
                "--fault d3=stuck0@when:lvl>=10: the condition after @when: unknown signal \"lvl\""},
        Refused{"FaultsFileMissing",
                {"--faults", "/nonexistent/overfill.toml"},
                "--faults: /nonexistent/overfill.toml: cannot read",
                "a fault scenario: faults.md"},
        Refused{
            "FaultFileMissing",
            {"--fault-file", "/nonexistent/faults.txt"},
            "--fault-file: /nonexistent/faults.txt: cannot read the fault list: No such file or directory",
            "a fault list: faults.md"},
        Refused{"FaultFileTwice",
                {"--fault-file", "a.txt", "--fault-file", "b.txt"},
                "--fault-file is given 2 times: give it once"},
        Refused{"PlantFileMissing",
                {"--plant", "/nonexistent/plant.toml"},
                "--plant /nonexistent/plant.toml: cannot read the plant file",
                "a plant file: plants.md"},
        Refused{"VariantEmpty", {"--variant", ""}, "--variant takes a seed"},
        Refused{"VariantTwice", {"--variant", "a", "--variant", "b"}, "--variant is given 2 times"},
        Refused{"PhysicsFaultOnTheWrongLine",
                {"--fault", "d0=leak:5"},
                "--fault d0=leak:5: \"leak\" is a fault inside the plant, not of d0"}),
    [](const ::testing::TestParamInfo<Refused>& row) { return std::string(row.param.name); });

// Compares fragments rather than the whole text, so the help can be reworded freely as long as
// these options, forms and defaults still appear in it. A new option is covered only once it is
// added to the list.
TEST(CommandLine, HelpListsEveryPortChoiceAndEndsWell) {
    // Qt offers --help-all next to --help, and by itself it would add the toolkit's options; here
    // all three spellings must give the program's own help.
    for (const char* option : {"--help", "-h", "--help-all"}) {
        const CommandLine line = parse({option});
        EXPECT_FALSE(line.run);
        EXPECT_EQ(line.exitStatus, 0);
        EXPECT_THAT(line.text, HasSubstr("--port <PORT>"));
        for (const char* choice : {"ppdev[:DEVICE]",
                                   "/dev/parport0",
                                   "ioport[:BASE]",
                                   "0x378",
                                   "CAP_SYS_RAWIO",
                                   "virtual[:auto|manual]",
                                   "modbus[:ADDRESS:PORT]",
                                   "--modbus-allow <LIST>",
                                   "--modbus-watchdog <MS>",
                                   "--modbus-idle-timeout <S>",
                                   "--modbus-hold",
                                   "--modbus-unit <N>",
                                   "modbus-rtu:DEVICE[:BAUD[:PARITY[:STOPBITS]]]",
                                   "gpio[:CHIP]",
                                   "--gpio-map <FILE>",
                                   "--version",
                                   "--fault <FAULT>",
                                   "LINE=KIND[:PARAM][@TIME|@TICKt|@when:CONDITION]",
                                   "intermittent:SHARE",
                                   "pump=jammed",
                                   "eventually_serial",
                                   "d2=noise:DEGREES",
                                   "--faults <FILE>",
                                   "--fault-file <FILE>",
                                   "--plant <FILE>",
                                   "--variant <SEED>"}) {
            // The streamed option tells which of the three spellings failed, as the loop runs the
            // same checks for each.
            EXPECT_THAT(line.text, HasSubstr(choice)) << option;
        }
        // This searches the whole text, so the word "platform" can't be used anywhere in the help,
        // not even in an ordinary sentence.
        EXPECT_THAT(line.text, Not(HasSubstr("platform"))) << "the toolkit's options stay out of the help";
    }
}

// The order matters because the same line is named more than once: d3 gets three faults here, and
// a list in another order would describe another run.
TEST(CommandLine, FaultsFromAFileThenEachFaultOptionInOrder) {
    const auto file = std::filesystem::temp_directory_path() / "pasteurizer-cli-faults.toml";
    {
        // The stream lives in its own block so that it is flushed and closed before the parser
        // opens the file.
        std::ofstream out(file);
        out << "seed = 3\n[[fault]]\nline = \"heater\"\nkind = \"stuckon\"\nat = \"10s\"\n";
    }
    // The three --fault options show the three ways to give a moment: a time (@20s), a tick count
    // (@300t) and a condition (@when:).
    const CommandLine line =
        parse({"--port", "virtual", "--faults", QString::fromStdString(file.string()), "--fault",
               "d3=stuck0@20s", "--fault", "d3=ok@300t", "--fault", "d3=stuck1@when:level >= 10"});
    // Removed before the first ASSERT, which would leave the test early on a failure. The parser
    // has read the file by now, so nothing below needs it.
    std::filesystem::remove(file);
    ASSERT_TRUE(line.run) << line.text;
    EXPECT_EQ(line.faults.seed, 3U);
    // One fault from the file and three from the options. This is an ASSERT because the lines
    // below index up to 3.
    ASSERT_EQ(line.faults.faults.size(), 4U);
    // The file's "stuckon" for the heater and the option's "stuck1" for a data line are the same
    // kind inside the program; the last field is the parameter, 0 for kinds that take none.
    EXPECT_EQ(line.faults.faults[0].fault, (faults::Fault{faults::Line::Heater, faults::Kind::Stuck1, 0}));
    EXPECT_EQ(line.faults.faults[1].fault, (faults::Fault{faults::Line::D3, faults::Kind::Stuck0, 0}));
    // "@300t" is kept as a tick number without conversion from time.
    EXPECT_EQ(line.faults.faults[2].when.tick, 300U);
    // The condition is kept as the text after "when:", with its inner spaces.
    EXPECT_EQ(line.faults.faults[3].when.condition, "level >= 10");
}

// A fault file's lines, out of sight of ps, apply after the scenario's faults and before each --fault; a
// bad line is refused with the file, the line and the fault.
TEST(CommandLine, AFaultFilesFaultsComeBetweenTheScenarioAndEachFaultOption) {
    const auto folder = std::filesystem::temp_directory_path();
    const auto scenario = folder / "pasteurizer-cli-scenario.toml";
    const auto list = folder / "pasteurizer-cli-faults.txt";
    // The unnamed stream is destroyed at the end of the statement, so the file is complete and
    // closed before the next line runs.
    std::ofstream(scenario) << "[[fault]]\nline = \"heater\"\nkind = \"stuckon\"\n";
    // The list is untidy on purpose of the check: a comment line, an empty line, a fault with
    // blanks on both sides and a Windows line end, and a fault with a comment behind it. Just two
    // faults must come out of it.
    std::ofstream(list)
        << "# the lab's second exercise\n\n  d3=stuck0@when:level >= 10  \r\nvalve=leak:20 # slow\n";
    // The options stand in the reverse of the order expected below: --fault first, --faults last.
    // So the result shows that the kind of option decides the order, not its place on the command
    // line.
    const CommandLine line =
        parse({"--port", "virtual", "--fault", "d3=ok@300t", "--fault-file",
               QString::fromStdString(list.string()), "--faults", QString::fromStdString(scenario.string())});
    ASSERT_TRUE(line.run) << line.text;
    // One from the scenario, two from the list and one from the option make 4; the indexes below
    // depend on it.
    ASSERT_EQ(line.faults.faults.size(), 4U);
    EXPECT_EQ(line.faults.faults[0].fault.line, faults::Line::Heater);
    EXPECT_EQ(line.faults.faults[1].fault, (faults::Fault{faults::Line::D3, faults::Kind::Stuck0, 0}));
    // An exact comparison: trailing blanks or the carriage return left on the line would make it
    // fail.
    EXPECT_EQ(line.faults.faults[1].when.condition, "level >= 10");
    // The 20 is the leak's parameter, and the "# slow" behind it must not disturb the number.
    EXPECT_EQ(line.faults.faults[2].fault, (faults::Fault{faults::Line::Valve, faults::Kind::Leak, 20}));
    EXPECT_EQ(line.faults.faults[3].when.tick, 300U);

    // Opening the file again empties it first, so the earlier faults are gone. The unknown line d9
    // stands on the third line, after a fault and an empty line.
    std::ofstream(list) << "d3=stuck0\n\nd9=stuck0@20s\n";
    const CommandLine bad =
        parse({"--port", "virtual", "--fault-file", QString::fromStdString(list.string())});
    EXPECT_FALSE(bad.run);
    EXPECT_EQ(bad.exitStatus, usageError);
    // The number 3 counts lines of the file as an editor shows them, empty ones included; counting
    // only faults would give 2.
    EXPECT_THAT(bad.text, ::testing::StartsWith("pasteurizer-sim: --fault-file: " + list.string() +
                                                ":3: d9=stuck0@20s: no line \"d9\""));
    // A list with nothing but comments is reported as a mistake instead of passing as a run
    // without faults.
    std::ofstream(list) << "# nothing yet\n";
    EXPECT_THAT(parse({"--port", "virtual", "--fault-file", QString::fromStdString(list.string())}).text,
                HasSubstr(list.string() + ": no fault in it"));
    std::filesystem::remove(scenario);
    std::filesystem::remove(list);
}

// The cap depends on how the run ends: waiting for a batch could go on for ever, so it gets a
// default of 10 minutes, while other runs get a cap only when --max-run gives one.
TEST(CommandLine, AHeadlessBatchRunHasADefaultCapThatMaxRunChangesOrLifts) {
    using namespace std::chrono_literals;
    // Adds the given options to a common headless run and returns the resulting cap. The check
    // inside is an EXPECT because GoogleTest's ASSERT macros return without a value, which a
    // function with a result can't do.
    const auto maxRun = [](std::vector<QString> more) {
        std::vector<QString> arguments{"--headless", "--port", "virtual", "--speed", "max"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const CommandLine line = parse(arguments);
        EXPECT_TRUE(line.run) << line.text;
        return line.maxRun;
    };
    EXPECT_EQ(maxRun({"--until", "batch"}), std::optional<RunTime>(10min));
    EXPECT_EQ(maxRun({"--until", "batch", "--max-run", "90s"}), std::optional<RunTime>(90s));
    // "none" lifts the default and leaves the same empty value as a run that never had a cap.
    EXPECT_EQ(maxRun({"--until", "batch", "--max-run", "none"}), std::nullopt);
    EXPECT_EQ(maxRun({"--until", "20min"}), std::nullopt) << "a run with an end of its own time";
    EXPECT_EQ(maxRun({}), std::nullopt) << "a run that waits for a termination signal";
    // A cap that is given explicitly counts even without --until.
    EXPECT_EQ(maxRun({"--max-run", "1min"}), std::optional<RunTime>(1min));
}

// The leading line break and the blanks around each digit tie it to the start of a row in the
// status table; a bare "1" would also match numbers elsewhere in the help.
TEST(CommandLine, HelpGivesEveryExitStatus) {
    const CommandLine line = parse({"--help"});
    EXPECT_THAT(line.text, HasSubstr("--max-run <TIME>"));
    for (const char* status :
         {"\n  0  ", "\n  1  ", "\n  2  ", "\n  3  ", "\n  4  a headless run reached --max-run",
          "\n  5  the recording or the report could not be written"}) {
        EXPECT_THAT(line.text, HasSubstr(status));
    }
}

// Without options the plant equals a default PlantParameters and has no note. With a seed, the
// note names the seed and describes the plant.
TEST(CommandLine, APlantIsTheBenchsOwnUnlessAFileOrASeedSaysOtherwise) {
    const CommandLine own = parse({"--port", "virtual"});
    ASSERT_TRUE(own.run) << own.text;
    EXPECT_EQ(own.plant, PlantParameters{});
    EXPECT_EQ(own.plantNote, "");

    const CommandLine seeded = parse({"--port", "virtual", "--variant", "Ada"});
    ASSERT_TRUE(seeded.run) << seeded.text;
    // The expected plant comes from the same deriveVariant call, so this checks that the seed
    // arrives unchanged and is applied to the default plant and bounds. It doesn't check the
    // derived numbers, but it does need the same seed to give the same plant twice.
    EXPECT_EQ(seeded.plant, deriveVariant(PlantParameters{}, VariantBounds{}, "Ada"));
    EXPECT_EQ(seeded.plantNote, "variant \"Ada\": " + describePlant(seeded.plant));
}

TEST(CommandLine, VersionNamesTheProgram) {
    const CommandLine line = parse({"--version"});
    EXPECT_FALSE(line.run);
    EXPECT_EQ(line.exitStatus, 0);
    // PASTEURIZER_VERSION has to be a string literal, since it is joined to its neighbours at
    // compile time. The comparison is exact: one line and nothing else.
    EXPECT_EQ(line.text, "pasteurizer-sim " PASTEURIZER_VERSION "\n");
}

TEST(CommandLine, ModbusListensOnThisPcUnlessToldOtherwise) {
    struct Row {
        const char* name;
        std::vector<QString> arguments;
        std::string listen;
        std::vector<std::string> admitted; // peers the allow list lets in, beside loopback ones
        // Empty when no watchdog is asked for; an empty pair of braces in a row means the same.
        std::optional<int> watchdogMs;
        // The initial values here and in the next field are the program's expected defaults, so
        // rows that stop early check them too.
        int idleSeconds = 60;
        bool hold = false;
    };
    // Rows with a non-loopback address also carry an allow list, since the parser refuses such an
    // address without one. An idle timeout of 0 means that connections are never closed for
    // idleness, and it is stored as 0.
    const std::vector<Row> rows{
        {"Default", {"--port", "modbus"}, "127.0.0.1:1502", {}, std::nullopt},
        {"Address",
         {"--port", "modbus:0.0.0.0:502", "--modbus-allow", "192.168.1.0/24"},
         "0.0.0.0:502",
         {"192.168.1.7"},
         std::nullopt},
        {"IPv6",
         {"--port=modbus:[::]:1502", "--modbus-allow=fd00::/8,10.1.2.3"},
         "[::]:1502",
         {"fd00::5", "10.1.2.3"},
         std::nullopt},
        {"Lists add up",
         {"--port", "modbus", "--modbus-allow", "10.1.2.3", "--modbus-allow", "10.1.2.4"},
         "127.0.0.1:1502",
         {"10.1.2.3", "10.1.2.4"},
         std::nullopt},
        {"Watchdog", {"--port", "modbus", "--modbus-watchdog", "250"}, "127.0.0.1:1502", {}, 250},
        {"Idle timeout", {"--port", "modbus", "--modbus-idle-timeout", "5"}, "127.0.0.1:1502", {}, {}, 5},
        {"Hold", {"--port", "modbus", "--modbus-hold"}, "127.0.0.1:1502", {}, {}, 60, true},
        {"Idle connections kept",
         {"--port", "modbus", "--modbus-idle-timeout", "0"},
         "127.0.0.1:1502",
         {},
         {},
         0},
    };
    for (const Row& row : rows) {
        const CommandLine line = parse(row.arguments);
        ASSERT_TRUE(line.run) << row.name << ": " << line.text;
        ASSERT_EQ(line.port.name(), "modbus") << row.name;
        const auto& settings = line.port.settings<modbus::ModbusSettings>();
        EXPECT_EQ(modbus::toString(settings.listen), row.listen) << row.name;
        // Each entry of the allow lists must give one network, so a row needs exactly one peer per
        // entry. The Default row expects 0: loopback is not put on the list.
        EXPECT_EQ(settings.allow.size(), row.admitted.size()) << row.name;
        for (const std::string& peer : row.admitted) {
            // Dereferenced without a check, so the peers in the table must be valid addresses.
            const auto address = *modbus::parseAddress(peer);
            EXPECT_TRUE(std::any_of(settings.allow.begin(), settings.allow.end(),
                                    [&](const modbus::Network& n) { return n.contains(address); }))
                << row.name << " " << peer;
        }
        // The stored duration is turned into a plain optional number of milliseconds, so that "no
        // watchdog" and a value can be compared in one step.
        EXPECT_EQ(settings.watchdog ? std::optional(static_cast<int>(settings.watchdog->count()))
                                    : std::nullopt,
                  row.watchdogMs)
            << row.name;
        EXPECT_EQ(settings.idleTimeout.count(), row.idleSeconds) << row.name;
        EXPECT_EQ(settings.holdOutputs, row.hold) << row.name;
    }
}

// A device path may contain colons itself, so the line settings can only be told apart from the
// end. In "...usb-0:2:1.0-port0:9600" just the last part is the baud rate, and the colons before
// it stay in the path.
TEST(CommandLine, ModbusRtuReadsTheLineFromTheEndOfTheDevicePath) {
    struct Row {
        const char* name;
        std::vector<QString> arguments;
        std::string device;
        int baud;
        char parity;
        int stopBits;
        int unit;
        std::optional<int> watchdogMs;
    };
    // Left out, the settings are 19200 baud, even parity, one stop bit and unit 1. Without parity
    // the default becomes two stop bits, which keeps a character at the 11 bits of Modbus RTU: 1
    // start + 8 data + 1 parity + 1 stop, or 1 + 8 + 0 + 2.
    const std::vector<Row> rows{
        {"Defaults", {"--port", "modbus-rtu:/dev/ttyUSB0"}, "/dev/ttyUSB0", 19200, 'E', 1, 1, {}},
        {"Baud", {"--port", "modbus-rtu:/dev/ttyUSB0:115200"}, "/dev/ttyUSB0", 115200, 'E', 1, 1, {}},
        {"No parity: two stop bits",
         {"--port", "modbus-rtu:/dev/ttyS0:9600:N"},
         "/dev/ttyS0",
         9600,
         'N',
         2,
         1,
         {}},
        {"Everything",
         {"--port", "modbus-rtu:/dev/ttyS0:38400:O:2", "--modbus-unit", "17", "--modbus-watchdog", "300"},
         "/dev/ttyS0",
         38400,
         'O',
         2,
         17,
         300},
        {"A path with colons",
         {"--port", "modbus-rtu:/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0:9600"},
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
         9600,
         'E',
         1,
         1,
         {}},
    };
    for (const Row& row : rows) {
        const CommandLine line = parse(row.arguments);
        ASSERT_TRUE(line.run) << row.name << ": " << line.text;
        ASSERT_EQ(line.port.name(), "modbus-rtu") << row.name;
        const auto& serial = line.port.settings<modbus::SerialSettings>();
        EXPECT_EQ(serial.device, row.device) << row.name;
        EXPECT_EQ(serial.baud, row.baud) << row.name;
        EXPECT_EQ(serial.parity, row.parity) << row.name;
        EXPECT_EQ(serial.stopBits, row.stopBits) << row.name;
        EXPECT_EQ(serial.unit, row.unit) << row.name;
        // For the serial line the watchdog sits in the nested rules, not directly in the settings
        // as for Modbus over TCP.
        EXPECT_EQ(serial.rules.watchdog ? std::optional(static_cast<int>(serial.rules.watchdog->count()))
                                        : std::nullopt,
                  row.watchdogMs)
            << row.name;
    }
}

#ifdef PASTEURIZER_HAVE_GPIO
// The chip is kept as it was typed, a bare name or a path, and stays empty when none is given. The
// map is only noted by name: board.toml is not created here, and the line is still accepted.
TEST(CommandLine, GpioTakesAChipAndAMapFile) {
    const struct {
        const char* name;
        std::vector<QString> arguments;
        std::string chip;
        std::string mapFile;
    } rows[] = {
        {"Default", {"--port", "gpio"}, "", ""},
        {"Chip", {"--port", "gpio:gpiochip4"}, "gpiochip4", ""},
        {"Map", {"--port=gpio:/dev/gpiochip1", "--gpio-map", "board.toml"}, "/dev/gpiochip1", "board.toml"}};
    for (const auto& row : rows) {
        const CommandLine line = parse(row.arguments);
        ASSERT_TRUE(line.run) << row.name << ": " << line.text;
        ASSERT_EQ(line.port.name(), "gpio") << row.name;
        EXPECT_EQ(line.port.settings<gpio::GpioSettings>().chip, row.chip) << row.name;
        EXPECT_EQ(line.port.settings<gpio::GpioSettings>().mapFile, row.mapFile) << row.name;
    }
}

// Shows when the map file is read: building the connection succeeds, and prepare() is the step
// that reports the missing file, without start() being called.
TEST(PortConnection, AMalformedGpioMapFileIsNamedBeforeTheWindow) {
    auto choice = *parsePortChoice("gpio");
    choice.settings<gpio::GpioSettings>().mapFile = "/nonexistent/board.toml";
    PortConnection connection(choice);
    // The settings name no chip, yet the driver reports gpiochip0, so the default is filled in
    // after parsing.
    EXPECT_EQ(connection.driver().connection(), "GPIO gpiochip0");
    const auto prepared = connection.prepare();
    // Has to stop the test on success, because the error is read next and exists only on failure.
    ASSERT_FALSE(prepared);
    EXPECT_THAT(
        startUpFailureMessage(prepared.error()),
        HasSubstr("the port driver did not start: The GPIO map cannot be used: /nonexistent/board.toml: "
                  "cannot read the GPIO map: No such file or directory"));
}
#endif

// Covers both sides of start(): a loopback address opens a real socket, and an address open to
// other machines fails without an allow list.
TEST(PortConnection, ModbusServerListensWhenThePlantStartsItAndRefusesToBeExposed) {
    auto choice = *parsePortChoice("modbus");
    // Port 0 lets the system pick a free port, so the test doesn't collide with a server that
    // already runs on the usual one.
    choice.settings<modbus::ModbusSettings>().listen = *modbus::parseEndpoint("127.0.0.1:0");
    PortConnection connection(choice);
    // part gives the concrete object behind the port's general interface, or null when the port
    // has none of that type.
    auto* const server = connection.part<modbus::ModbusPortDriver>();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(connection.prepare());
    const auto started = connection.driver().start();
    ASSERT_TRUE(started) << started.error().message();
    // The number that was really assigned; a 0 would mean that it was not read back from the
    // socket.
    EXPECT_NE(server->boundPort(), 0);
    connection.driver().stop();

    choice.settings<modbus::ModbusSettings>().listen = *modbus::parseEndpoint("0.0.0.0:0");
    PortConnection exposed(choice);
    const auto refused = exposed.driver().start();
    ASSERT_FALSE(refused);
    // The message names the option that solves the problem, even though the error comes from the
    // driver and not from the parser.
    EXPECT_THAT(startUpFailureMessage(refused.error()), HasSubstr("--modbus-allow"));
}

// Follows a signal both ways across the virtual port: an output of the controller to the status
// register, then a byte on the data register to the controller's inputs.
TEST(PortConnection, VirtualBenchHasItsControllerOnThePort) {
    auto choice = *parsePortChoice("virtual");
    choice.settings<VirtualBenchSettings>().mode = ControllerMode::Manual;
    PortConnection connection(choice);
    auto* const controller = connection.part<VirtualController>();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->mode(), ControllerMode::Manual);
    ASSERT_TRUE(connection.prepare());
    ASSERT_TRUE(connection.driver().start());

    controller->setOutput(ControllerOutput::Chiller, true);
    // The output was set by hand; the scan is what runs the controller once, and the status is
    // read only after it.
    controller->scan();
    std::uint32_t status = 0;
    // 889 is the status register, one above the data register at 888, which is 0x378, the default
    // base.
    ASSERT_TRUE(connection.driver().read(889, status));
    EXPECT_EQ(status, signal::statusByteFor({.chiller = true}));
    // 8 sets bit 3 alone, the line D3. The controller is asked for its inputs only after another
    // scan, as it samples the port there.
    ASSERT_TRUE(connection.driver().write(888, 8));
    controller->scan();
    EXPECT_EQ(controller->inputs(), 8);
}

// Uses a device that can't exist, so the test behaves the same on machines with and without a
// parallel port.
TEST(PortConnection, StartUpFailureMessageGivesTheDriversCauseAndFix) {
    const auto choice = *parsePortChoice("ppdev:/nonexistent/parport9");
    PortConnection connection(choice);
    // A real port has no simulated controller behind it, so callers must be ready for null here.
    EXPECT_EQ(connection.part<VirtualController>(), nullptr);
    ASSERT_TRUE(connection.prepare()) << "the ppdev driver opens nothing before start-up";
    const auto started = connection.driver().start();
    ASSERT_FALSE(started);
    const std::string message = startUpFailureMessage(started.error());
    EXPECT_THAT(message, ::testing::StartsWith(
                             "pasteurizer-sim: the port driver did not start: "
                             "Cannot use the parallel port /nonexistent/parport9: there is no such device."));
    // Beyond the cause, the message offers two ways on: loading the kernel module that creates the
    // device files, or running on the virtual bench.
    EXPECT_THAT(message, HasSubstr("modprobe ppdev"));
    EXPECT_THAT(message, HasSubstr("--port virtual"));
}

} // namespace
} // namespace pasteurizer

// The program brings its own main in place of GoogleTest's, because a Qt application object has to
// exist while the tests run.
int main(int argc, char** argv) {
    // Qt keeps references to argc and argv, so both must outlive this object, as the parameters of
    // main do.
    QCoreApplication application(argc, argv);
    // Without this, Qt would take the name of the test's own executable, and texts built from the
    // application's name would not read "pasteurizer-sim".
    QCoreApplication::setApplicationName(QStringLiteral("pasteurizer-sim"));
    ::testing::InitGoogleTest(&argc, argv);
    // The result must be returned: it is nonzero when a test failed, and that is how a test runner
    // learns of it.
    return RUN_ALL_TESTS();
}
