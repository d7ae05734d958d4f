// The simulated board's wiring: which register bits the plant reads and drives, the map file, and the
// firmware image as the board reads it.

#include "plant/avr/firmware_image.h"
#include "plant/avr/map_file.h"
#include "plant/avr/mcu.h"
#include "plant/avr/pin_map.h"
#include "plant/avr/serial_lines.h"
#include "plant/signal_map.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace pasteurizer::avr {
namespace {

// The data space of an MCU, as far as the test sets it.
struct Registers {
    std::map<std::uint16_t, std::uint8_t> bytes;
    // An address the test did not set reads as 0, so the pins of a port left out are inputs. The
    // lookup uses find because operator[] would insert and cannot be called on a const map.
    std::uint8_t operator()(std::uint16_t address) const {
        const auto found = bytes.find(address);
        return found == bytes.end() ? 0 : found->second;
    }
};

// An output is on when its bit is set in both DDRD and PORTD. With 0x70 and 0xF0 the bits 4 to 6
// remain: drain pump, inlet valve and heater are on, the chiller is off.
TEST(AvrPinMap, UnoOutputsAreOnOnlyWhileTheirPinIsAnOutputDrivenHigh) {
    // PORTD 0x2B, DDRD 0x2A on the ATmega328P.
    struct Case {
        std::uint8_t ddrd;
        std::uint8_t portd;
        std::array<bool, 4> on; // drain pump, inlet valve, heater, chiller
    };
    const std::vector<Case> cases{
        {0x00, 0x00, {false, false, false, false}},
        {0x00, 0xF0, {false, false, false, false}}, // pull-ups, not outputs: off
        {0xF0, 0x40, {false, false, true, false}},  // D6 high: the heater
        {0xF0, 0x90, {true, false, false, true}},   // D4 and D7
        {0x70, 0xF0, {true, true, true, false}},    // D7 an input: the chiller off
        {0xFF, 0x0F, {false, false, false, false}}, // only D0 to D3 high
    };
    for (const Case& c : cases) {
        Registers data;
        data.bytes[0x2A] = c.ddrd;
        data.bytes[0x2B] = c.portd;
        // The bytes go through int because a uint8_t would be printed as a character.
        EXPECT_EQ(outputsFrom(unoMap(), data), c.on) << "DDRD " << int{c.ddrd} << " PORTD " << int{c.portd};
    }
}

// The first two checks encode outputs and compare bytes; the third decodes the byte and must get
// the same outputs back.
TEST(AvrPinMap, TheStatusByteIsTheParallelPortsForTheSameOutputs) {
    EXPECT_EQ(statusByteFor({false, false, false, false}), signal::disconnectedStatus);
    EXPECT_EQ(statusByteFor({false, false, true, false}), signal::statusByteFor({.heater = true}));
    EXPECT_EQ(signal::outputsIn(statusByteFor({true, false, false, true})),
              (signal::ControllerOutputs{.drainPump = true, .chiller = true}));
}

// Addresses such as 0x101 do not fit in one byte, so they must be carried in 16 bits all the way.
// The value 0x08 is bit 3, which makes PH3 an output driven high.
TEST(AvrPinMap, MegaPinsSitInTheExtendedIoSpace) {
    // The Mega's heater on pin 6 is PH3: DDRH 0x101, PORTH 0x102.
    Registers data;
    data.bytes[0x101] = 0x08;
    data.bytes[0x102] = 0x08;
    EXPECT_EQ(outputsFrom(megaMap(), data), (std::array<bool, 4>{false, false, true, false}));
    EXPECT_EQ(registersOf('L')->pin, 0x109);
    EXPECT_EQ(registersOf('G')->port, 0x34);
    EXPECT_FALSE(registersOf('I'));
    // Entry n of the result is bit n: 0x0C has bits 2 and 3 set.
    EXPECT_EQ(inputLevels(0x0C), (std::array<bool, 8>{false, false, true, true, false, false, false, false}));
}

TEST(AvrPinMap, EachDefaultMapFitsItsMcuAndNamesNoPinTwice) {
    for (const char* name : {"atmega328p", "atmega2560"}) {
        const auto mcu = findMcu(name);
        ASSERT_TRUE(mcu) << name;
        EXPECT_TRUE(checkPinsOnPorts(mcu->defaultMap(), mcu->ports, mcu->name)) << name;
        EXPECT_TRUE(checkPinsUsedOnce(mcu->defaultMap())) << name;
    }
    EXPECT_FALSE(findMcu("atmega8"));
    // The Mega's heater on PH3 has no port in "BCD" either, yet the message names just one pin.
    EXPECT_EQ(checkPinsOnPorts(megaMap(), "BCD", "atmega328p").error().message(),
              "drain_pump is on PG5, but the atmega328p has no port G (its ports: BCD)");
}

TEST(AvrPinMap, TheTickCycleIsExactAtAnyClock) {
    EXPECT_EQ(cycleAt(60'000, 16'000'000), 960'000U);
    EXPECT_EQ(cycleAt(0, 16'000'000), 0U);
    // A clock that is no whole number of MHz must not be rounded first: 60,000 * 7,372,800 /
    // 1,000,000 is exactly 442,368, while 7 MHz would give 420,000.
    EXPECT_EQ(cycleAt(60'000, 7'372'800), 442'368U);
    // Ten days of run time at 20 MHz does not overflow.
    EXPECT_EQ(cycleAt(864'000'000'000ULL, 20'000'000), 17'280'000'000'000ULL);
}

const char* const unoText = R"(
[controller_outputs]
drain_pump = "PD4"
inlet_valve = "PD5"
heater = "PD6"
chiller = "PD7"
[controller_inputs]
D0 = "PB0"
D1 = "PB1"
D2 = "PB2"
D3 = "PB3"
D4 = "PB4"
D5 = "PB5"
D6 = "PC0"
D7 = "pc1"
)";

TEST(AvrMapFile, TheUnoMapReadsAsTheDefault) {
    const auto map = parseMap(unoText, "uno.toml");
    ASSERT_TRUE(map) << map.error().message();
    EXPECT_EQ(*map, unoMap());
}

TEST(AvrMapFile, AFaultNamesTheFileTheLineAndWhatIsWrong) {
    const auto replaced = [](const std::string& from, const std::string& to) {
        // The first match is replaced, and a text that does not occur makes replace throw. The "
        // =" in "D7 =" keeps the match off the chiller's "PD7".
        std::string text = unoText;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // A missing key has no line of its own, so it is reported at its section's line, 7. A pin used
    // twice concerns two lines, and the message gives neither.
    const std::vector<std::pair<std::string, std::string>> cases{
        {replaced("\"PD6\"", "\"D6\""), "m.toml:5: heater takes a pin as its port and bit, such as \"PD4\""},
        {replaced("\"PD6\"", "\"PI6\""), "m.toml:5: heater takes a pin"},
        {replaced("\"PD6\"", "6"), "m.toml:5: heater takes a pin"},
        {replaced("D7 = \"pc1\"", ""), "m.toml:7: [controller_inputs] has no D7"},
        {replaced("D7 =", "D8 ="), "m.toml:15: unknown key \"D8\" in [controller_inputs]"},
        {replaced("\"PC0\"", "\"PD6\""), "m.toml: PD6 is both heater and D6"},
        {replaced("[controller_outputs]", "[outputs]"), "m.toml:2: unknown key \"outputs\""},
        {"x", "m.toml:1:"},
    };
    for (const auto& [text, message] : cases) {
        const auto map = parseMap(text, "m.toml");
        ASSERT_FALSE(map) << message;
        // rfind from position 0 can match at the start alone, so this compares a prefix. For the
        // text "x" just the file and the line are fixed.
        EXPECT_EQ(map.error().message().rfind(message, 0), 0U) << map.error().message();
    }
}

TEST(AvrFirmwareImage, TheKindIsToldByContentNotName) {
    // The literal is split after \x7f because the E that follows is a hex digit and would become
    // part of the escape.
    EXPECT_EQ(imageKindOf(std::string("\x7f"
                                      "ELF\x01\x01",
                                      6)),
              ImageKind::Elf);
    EXPECT_EQ(imageKindOf(":100000000C9434000C943E000C943E000C943E0082\n"), ImageKind::IntelHex);
    EXPECT_EQ(imageKindOf("\r\n:00000001FF\n"), ImageKind::IntelHex);
    EXPECT_EQ(imageKindOf("hello\n"), ImageKind::Neither);
    // A colon at the start is not enough; what follows must look like a record too.
    EXPECT_EQ(imageKindOf(":hello world\n"), ImageKind::Neither);
    EXPECT_EQ(imageKindOf(""), ImageKind::Neither);
}

// The second record sets the upper half of the address to 1, so the third record's 0x0004 becomes
// 0x10004. Its two bytes end at 0x10006, which is the size of the image.
TEST(AvrFirmwareImage, AnIntelHexFileFillsFlashWhereItsRecordsSay) {
    // Two bytes at 0, two at 0x10004 through an extended linear address, a start address record.
    const auto image = parseIntelHex(":020000000C945E\n"
                                     ":020000040001F9\n"
                                     ":020004001234B4\n"
                                     ":0400000500000000F7\n"
                                     ":00000001FF\n",
                                     "f.hex");
    ASSERT_TRUE(image) << image.error().message();
    const auto& bytes = image->bytes;
    ASSERT_EQ(bytes.size(), 0x10006U);
    EXPECT_EQ(image->startAddress, 0U);
    EXPECT_EQ(bytes[0], 0x0C);
    EXPECT_EQ(bytes[1], 0x94);
    EXPECT_EQ(bytes[2], 0xFF); // erased
    EXPECT_EQ(bytes[0x10004], 0x12);
    EXPECT_EQ(bytes[0x10005], 0x34);
}

TEST(AvrFirmwareImage, ADamagedIntelHexFileIsRefusedWithItsLine) {
    // 02 + 0C + 94 = A2 and 100 - A2 = 5E, so 5F is a wrong checksum. The record with count 3 has
    // a wrong sum as well, but the count is what gets reported.
    const std::vector<std::pair<std::string, std::string>> cases{
        {":020000000C945F\n", "f.hex:1: wrong checksum"},
        {":020000000C945E\nhello\n", "f.hex:2: not an Intel HEX record"},
        {":030000000C945E\n", "f.hex:1: the record says 3 data bytes but holds 2"},
        {":00000001FF\n:020000000C945E\n", "f.hex:2: a record after the end-of-file record"},
        {":00000001FF\n", "f.hex: the Intel HEX file holds no program"},
        {":020000000CZZ5E\n", "f.hex:1: \"ZZ\" is no hex byte"},
    };
    for (const auto& [text, message] : cases) {
        const auto image = parseIntelHex(text, "f.hex");
        ASSERT_FALSE(image) << message;
        EXPECT_EQ(image.error().message().rfind(message, 0), 0U) << image.error().message();
    }
}

TEST(AvrFirmwareImage, OnlyAnAvrElfIsAProgramForTheBoard) {
    // Twenty bytes reach just to the end of the machine field, at bytes 18 and 19.
    std::string header(20, '\0');
    header.replace(0, 4,
                   "\x7f"
                   "ELF");
    header[4] = 1;   // 32-bit
    header[18] = 83; // EM_AVR
    EXPECT_TRUE(checkAvrElf(header));
    header[18] = 40; // ARM
    EXPECT_EQ(checkAvrElf(header).error().message(),
              "an ELF file for another processor (machine 40, not AVR)");
    // The machine is still 40 here, so the message shows that the 64-bit class is judged before
    // the machine.
    header[4] = 2;
    EXPECT_EQ(checkAvrElf(header).error().message(),
              "a 64-bit ELF file, a program for a PC or a larger processor");
    // The architecture is read from the flags that start at byte 36, so the header has to grow
    // first.
    header.resize(40, '\0');
    EXPECT_EQ(elfArchitecture(header), 0U);
    // 0x85 is 0x80 + 5; the top bit must be masked off to get 5.
    header[36] = static_cast<char>(0x85); // avr5 with the linker-relaxation flag
    EXPECT_EQ(elfArchitecture(header), 5U);
    header[36] = 6;
    EXPECT_EQ(elfArchitecture(header), 6U);
    EXPECT_EQ(elfArchitecture("\x7f"
                              "ELF"),
              0U);
    EXPECT_EQ(checkAvrElf("\x7f"
                          "ELF")
                  .error()
                  .message(),
              "the ELF file is cut short");
}

TEST(AvrSerialLines, BytesBecomeLinesWithoutTheirLineEnds) {
    SerialLines serial;
    std::vector<std::string> lines;
    const auto put = [&](std::string_view text) {
        for (const char c : text) {
            serial.put(static_cast<unsigned char>(c),
                       [&](std::string_view line) { lines.emplace_back(line); });
        }
    };
    // "heating" arrives in two calls, so its first half must wait in pending() until the line end
    // comes.
    put("filling\r\nheat");
    EXPECT_EQ(lines, std::vector<std::string>{"filling"});
    EXPECT_EQ(serial.pending(), "heat");
    put("ing\n\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"filling", "heating", ""}));
    // No line end follows, yet a full line is handed on once it reaches the longest length; the
    // other three characters start the next one.
    put(std::string(SerialLines::longest + 3, 'x'));
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[3].size(), SerialLines::longest);
    EXPECT_EQ(serial.pending(), "xxx");
}

// Three resets, each at most the given gap after the one before, make a loop. Those at 200, 240
// and 280 span 80, more than 50, so the gap is measured from the previous reset, not from the
// first.
TEST(AvrResetWatch, OnlyResetsInQuickSuccessionMakeALoop) {
    ResetWatch spread;
    EXPECT_FALSE(spread.reset(100, 50));
    EXPECT_FALSE(spread.reset(200, 50)); // too far from the one before: counts again from 1
    EXPECT_FALSE(spread.reset(240, 50));
    EXPECT_TRUE(spread.reset(280, 50));
}

} // namespace
} // namespace pasteurizer::avr
