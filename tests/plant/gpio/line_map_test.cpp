// The GPIO line map: polarity both ways, the Raspberry Pi map, and the map file with its faults.

#include "plant/gpio/line_map.h"
#include "plant/gpio/map_file.h"
#include "plant/signal_map.h"
#include "tests/support/test_paths.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <string>

namespace pasteurizer::gpio {
namespace {

using pasteurizer::testing::testPath;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The line levels (drain pump, inlet valve, heater, chiller) give the status byte a parallel port reads
// for the same controller outputs.
TEST(GpioLineMap, InputLevelsReadAsTheParallelPortsStatusByte) {
    const LineMap map = raspberryPiMap(); // every controller output active low
    // Calls the conversion directly, with no board or driver involved. The status values match
    // those of the driver test, so a change of the bit layout has to be made in both tables.
    const struct {
        const char* name;
        std::array<int, 4> levels;
        std::uint8_t status;
    } rows[] = {
        {"nothing connected (pulled up)", {1, 1, 1, 1}, 0x78},
        {"drain pump on", {0, 1, 1, 1}, 0x68},
        {"inlet valve on", {1, 0, 1, 1}, 0x58},
        {"heater on", {1, 1, 0, 1}, 0x38},
        {"chiller on", {1, 1, 1, 0}, 0xF8},
        {"all on", {0, 0, 0, 0}, 0x88},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(statusByteFromLevels(map, row.levels), row.status) << row.name;
    }
    // The logic reads each output back from the byte as it does on the parallel port.
    EXPECT_EQ(signal::outputsIn(statusByteFromLevels(map, {1, 1, 0, 1})),
              signal::ControllerOutputs{.heater = true});
    // The chiller is worth its own check: its bit is set when on (0xF8), while the heater's is
    // cleared (0x38), so the way back from the byte must handle both senses.
    EXPECT_EQ(signal::outputsIn(statusByteFromLevels(map, {1, 1, 1, 0})),
              signal::ControllerOutputs{.chiller = true});
}

TEST(GpioLineMap, ActiveHighInputsReadOnWhenHigh) {
    LineMap map = raspberryPiMap();
    // Turns the polarity of all four lines round on a copy of the map. The status byte for a given
    // state must stay the same, with just the levels behind it reversed.
    for (LineRef& line : map.controllerOutputs) {
        line.activeLow = false;
    }
    // All low now gives the 0x78 that all high gives on the active-low map. One high line then
    // switches its output on: the drain pump clears bit 4, 0x78 to 0x68.
    EXPECT_EQ(statusByteFromLevels(map, {0, 0, 0, 0}), 0x78) << "all low: all off";
    EXPECT_EQ(statusByteFromLevels(map, {1, 0, 0, 0}), 0x68) << "drain pump";
    EXPECT_EQ(statusByteFromLevels(map, {0, 0, 0, 1}), 0xF8) << "chiller";
}

TEST(GpioLineMap, DataByteSplitsOntoTheEightLinesWithTheirPolarity) {
    LineMap map = raspberryPiMap();
    EXPECT_THAT(levelsForDataByte(map, 0), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
    // 112 is 64 + 32 + 16, bits 6, 5 and 4, so D4 to D6 are high.
    EXPECT_THAT(levelsForDataByte(map, 112), ElementsAre(0, 0, 0, 0, 1, 1, 1, 0)) << "the reset image";
    EXPECT_THAT(levelsForDataByte(map, 125), ElementsAre(1, 0, 1, 1, 1, 1, 1, 0));
    // A single top bit pins the order: D7 is the last element. A reversed order would put the 1
    // first.
    EXPECT_THAT(levelsForDataByte(map, 0x80), ElementsAre(0, 0, 0, 0, 0, 0, 0, 1));
    // Index 3 is D3, as the array runs from D0. Just this line is inverted, so byte 0 now has one
    // high line, and byte 8, which is bit 3 alone, leaves all eight low.
    map.controllerInputs[3].activeLow = true;
    EXPECT_THAT(levelsForDataByte(map, 0), ElementsAre(0, 0, 0, 1, 0, 0, 0, 0)) << "D3 off is high";
    EXPECT_THAT(levelsForDataByte(map, 8), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0)) << "D3 on is low";
}

TEST(GpioLineMap, TheRaspberryPiMapUsesEachLineOnce) {
    const LineMap map = raspberryPiMap();
    EXPECT_EQ(lineUsedTwice(map), std::nullopt);
    EXPECT_EQ(map.chip, "gpiochip0");
    // The pull-up belongs with the active-low outputs: an unconnected line floats to 1 and reads
    // as off.
    EXPECT_EQ(map.inputBias, Bias::PullUp);
}

TEST(GpioMapFile, TheShippedExampleIsTheDefaultMap) {
    const auto read = readMapFile(testPath("EXAMPLE_MAP"));
    ASSERT_TRUE(read) << read.error().message();
    // Compares the whole map, so a change to raspberryPiMap() must be made in the example file
    // too, and the other way round.
    EXPECT_EQ(*read, raspberryPiMap());
}

TEST(GpioMapFile, TheExampleInTheDocumentationReadsAsItSays) {
    std::ifstream file(testPath("DOCUMENTATION"));
    std::stringstream text;
    text << file.rdbuf();
    const std::string page = text.str();
    const auto begin = page.find("```toml\n");
    ASSERT_NE(begin, std::string::npos) << "no TOML example in " << testPath("DOCUMENTATION");
    // The opening fence with its newline is 8 characters long. The search for the closing fence
    // starts behind it, or it would find the opening one again; the same 8 comes off the length
    // below. The page's first TOML block is the one that is checked.
    const auto end = page.find("```", begin + 8);
    const auto read = parseMap(page.substr(begin + 8, end - begin - 8), "the documentation's example");
    ASSERT_TRUE(read) << read.error().message();
    // The page's example is the Raspberry Pi map with two differences: the inlet valve is given by
    // name, which leaves the number at 0, and D3 is active low. Any other edit to that example has
    // to be repeated here.
    LineMap expected = raspberryPiMap();
    expected.controllerOutputs[1] = LineRef{0, "GPIO6", true};
    expected.controllerInputs[3].activeLow = true;
    EXPECT_EQ(*read, expected);
}

const char* const wholeInputs =
    "[controller_inputs]\nD0 = 0\nD1 = 1\nD2 = 2\nD3 = 3\nD4 = 4\nD5 = 5\nD6 = 6\nD7 = 7\n";

TEST(GpioMapFile, LinesByNameOrNumberWithTheirPolarityAndBias) {
    // Covers the ways of writing a line: a bare name, a bare number, and a table holding either
    // with its polarity. Parsing needs no chip, so names that exist on no board here are accepted.
    const std::string text = std::string("chip = \"pinctrl-rp1\"\n"
                                         "[controller_outputs]\n"
                                         "bias = \"pull-down\"\n"
                                         "drain_pump = \"PIN_29\"\n"
                                         "inlet_valve = { line = 31, active_low = true }\n"
                                         "heater = { line = \"PIN_33\", active_low = false }\n"
                                         "chiller = 35\n") +
                             wholeInputs;
    const auto read = parseMap(text, "board.toml");
    ASSERT_TRUE(read) << read.error().message();
    const LineMap& map = *read;
    EXPECT_EQ(map.chip, "pinctrl-rp1");
    EXPECT_EQ(map.inputBias, Bias::PullDown);
    // A line given by name keeps number 0, and one given by number keeps an empty name. Without
    // active_low the line is active high. The extra parentheses stop the macro from splitting its
    // arguments at the commas inside the braces.
    EXPECT_EQ(map.controllerOutputs[0], (LineRef{0, "PIN_29", false}));
    EXPECT_EQ(map.controllerOutputs[1], (LineRef{31, "", true}));
    EXPECT_EQ(map.controllerOutputs[2], (LineRef{0, "PIN_33", false}));
    EXPECT_EQ(map.controllerOutputs[3], (LineRef{35, "", false}));
    EXPECT_EQ(map.controllerInputs[7], (LineRef{7, "", false}));
}

// One faulty text and a part of the message it must produce; the test looks for that part anywhere
// in the message.
struct Malformed {
    const char* name;
    std::string text;
    std::string message;
};

void PrintTo(const Malformed& row, std::ostream* out) {
    *out << row.name;
}

class GpioMapFileFaultTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(GpioMapFileFaultTest, NamesTheFileTheLineAndWhatIsWrong) {
    // The second argument is just the name that messages start with; no such file is opened.
    const auto read = parseMap(GetParam().text, "board.toml");
    ASSERT_FALSE(read) << "accepted";
    EXPECT_THAT(read.error().message(), HasSubstr(GetParam().message));
}

const std::string outputs =
    "[controller_outputs]\ndrain_pump = 10\ninlet_valve = 11\nheater = 12\nchiller = 13\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, GpioMapFileFaultTest,
    ::testing::Values(
        Malformed{"NotToml", outputs + "[controller_inputs\n", "board.toml:6: "},
        Malformed{"UnknownTopLevelKey", "chips = \"gpiochip0\"\n" + outputs + wholeInputs,
                  "board.toml:1: unknown key \"chips\" (the keys are chip, controller_outputs and "
                  "controller_inputs)"},
        Malformed{"ChipNotText", "chip = 0\n" + outputs + wholeInputs,
                  "board.toml:1: chip takes the chip's name"},
        Malformed{"NoOutputTable", wholeInputs, "board.toml: there is no [controller_outputs] table"},
        Malformed{"MissingSignal",
                  "[controller_outputs]\ndrain_pump = 10\ninlet_valve = 11\nchiller = 13\n" +
                      std::string(wholeInputs),
                  "board.toml:1: [controller_outputs] has no heater"},
        Malformed{"MisspelledSignal",
                  outputs +
                      "[controller_inputs]\nD0 = 0\nD1 = 1\nD2 = 2\nD3 = 3\nD4 = 4\nD5 = 5\nD6 = 6\nD8 = 7\n",
                  "board.toml:14: unknown key \"D8\" in [controller_inputs] (the keys are D0, D1, D2, D3, "
                  "D4, D5, D6, D7)"},
        Malformed{"NegativeLine", outputs + "[controller_inputs]\nD0 = -1\n",
                  "board.toml:7: D0: no line has the number -1"},
        Malformed{"LineOfTheWrongType", outputs + "[controller_inputs]\nD0 = 1.5\n",
                  "board.toml:7: D0 takes a line number"},
        Malformed{"TableWithoutLine", outputs + "[controller_inputs]\nD0 = { active_low = true }\n",
                  "board.toml:7: D0 has no line"},
        Malformed{"ActiveLowNotABoolean",
                  outputs + "[controller_inputs]\nD0 = { line = 0, active_low = 1 }\n",
                  "board.toml:7: D0: active_low takes true or false"},
        Malformed{"UnknownBias", "[controller_outputs]\nbias = \"up\"\n",
                  "board.toml:2: bias takes \"as-is\""},
        Malformed{"BiasOnTheDataLines", outputs + "[controller_inputs]\nbias = \"pull-up\"\n",
                  "board.toml:7: unknown key \"bias\" in [controller_inputs]"},
        Malformed{
            "LineUsedTwice",
            outputs +
                "[controller_inputs]\nD0 = 0\nD1 = 1\nD2 = 2\nD3 = 3\nD4 = 4\nD5 = 12\nD6 = 6\nD7 = 7\n",
            "board.toml:12: line 12 is both heater and D5"}),
    [](const ::testing::TestParamInfo<Malformed>& row) { return std::string(row.param.name); });

TEST(GpioMapFile, AFileThatCannotBeReadIsNamed) {
    const auto read = readMapFile("/nonexistent/board.toml");
    ASSERT_FALSE(read);
    // Compares the whole message: the path comes first, as in the parser's errors but with no line
    // number, and the system's text for the error comes last.
    EXPECT_EQ(read.error().message(),
              "/nonexistent/board.toml: cannot read the GPIO map: No such file or directory");
}

} // namespace
} // namespace pasteurizer::gpio
