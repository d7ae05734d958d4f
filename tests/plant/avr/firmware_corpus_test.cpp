// Firmware made by code to break what reads and runs it: ELF files damaged in every field of their
// headers (libsimavr's own reader crashed on such files), simulator tags that overflowed its buffers,
// programs that store, load, push and read the flash outside the memory the MCU has. The board refuses
// a file it cannot load with the file and the reason, runs what it can, and stops a firmware that goes
// wrong with the error it made; nothing reaches past memory the board owns (the asan build runs these).

#include "plant/avr/avr_board.h"
#include "plant/avr/pin_map.h"
#include "plant/run_error.h"
#include "tests/plant/avr/crafted_firmware.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace pasteurizer::avr {
namespace {

namespace c = crafted;

constexpr std::uint16_t statusPort = 889;

// A folder of its own for the crafted files, gone with the test.
class CraftedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "crafted-firmware-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string path = m_folder + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

private:
    std::string m_folder;
};

AvrSettings settingsFor(const std::string& path, const std::string& mcu = "atmega328p") {
    return AvrSettings{.firmware = path, .mcu = mcu, .clockHz = 16'000'000, .mapFile = {}};
}

// The crafted program: the heater on, then a loop; what a damaged file that still loads must run.
const std::vector<std::uint8_t> heaterProgram = [] {
    auto words = c::heaterOn();
    words.push_back(c::loopHere);
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t word : words) {
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFFU));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8U));
    }
    return bytes;
}();

const std::uint8_t heaterOnlyStatus = statusByteFor({false, false, true, false});

// The program in an ELF file with what libsimavr's reader read: a simulator's tags, a symbol table.
c::Elf elfWithTags(const std::string& tags) {
    std::string symbols(32, '\0');
    symbols[16] = 1; // the second symbol's name, "main" in the string table
    symbols[20] = 0; // at address 0
    return c::elf(heaterProgram, {},
                  {{".mmcu", 1, tags, 0, 0},
                   {".symtab", 2, symbols, 16, 4},
                   {".strtab", 3, std::string("\0main\0", 6), 0, 0}});
}

TEST_F(CraftedFiles, AFileDamagedInAnyHeaderFieldIsRefusedWithItsNameOrRuns) {
    const c::Elf good = elfWithTags(c::traceTags(2));
    std::vector<std::size_t> fields;
    for (std::size_t at = 0; at < c::Elf::header + c::Elf::programHeader; ++at) {
        fields.push_back(at);
    }
    for (std::size_t at = good.sectionHeaders; at < good.bytes.size(); ++at) {
        fields.push_back(at);
    }
    // Each byte with its bits flipped: a small field made huge, a huge one small, a zero one not.
    int refused = 0;
    int ran = 0;
    for (const std::size_t at : fields) {
        std::string bytes = good.bytes;
        bytes[at] = static_cast<char>(~static_cast<unsigned char>(bytes[at]));
        const std::string path = write("damaged.elf", bytes);
        AvrBoard board(settingsFor(path));
        const auto loaded = board.load();
        if (!loaded) {
            EXPECT_EQ(loaded.error().message().rfind(path + ": ", 0), 0U)
                << "byte " << at << ": " << loaded.error().message();
            ++refused;
            continue;
        }
        ++ran;
        try {
            board.runTo(1000); // a program moved by a damaged address may run into erased flash
        } catch (const RunError& stopped) {
            EXPECT_EQ(stopped.number(), firmwareStoppedError);
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(ran, 0);
}

struct LoadedCase {
    const char* name;
    std::function<c::Elf()> file;
};

void PrintTo(const LoadedCase& loaded, std::ostream* out) {
    *out << loaded.name;
}

class FilesTheElfReaderCrashedOn : public CraftedFiles, public ::testing::WithParamInterface<LoadedCase> {};

// What made libsimavr's reader crash or overflow lies in the sections and the simulator's tags, which
// the board does not read: the program loads and runs.
TEST_P(FilesTheElfReaderCrashedOn, RunTheirProgram) {
    AvrBoard board(settingsFor(write("crafted.elf", GetParam().file().bytes)));
    const auto started = board.start();
    ASSERT_TRUE(started) << started.error().message();
    board.runTo(60'000);
    std::uint32_t status = 0;
    ASSERT_TRUE(board.read(statusPort, status));
    EXPECT_EQ(status, heaterOnlyStatus);
}

c::Elf damaged(const std::function<void(c::Elf&)>& damage) {
    c::Elf file = elfWithTags(c::traceTags(2));
    damage(file);
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilesTheElfReaderCrashedOn,
    ::testing::Values(
        LoadedCase{"SectionNameIndexPastTheTable",
                   [] { return damaged([](c::Elf& f) { f.put16(50, 200); }); }},
        LoadedCase{"SectionNamePastItsStringTable",
                   [] { return damaged([](c::Elf& f) { f.put32(f.headerOf(".text"), 0xFFFFFF); }); }},
        LoadedCase{"SectionNamesTableEmpty",
                   [] { return damaged([](c::Elf& f) { f.put32(f.headerOf(".shstrtab") + 20, 0); }); }},
        LoadedCase{"TextWithoutBytes",
                   [] { return damaged([](c::Elf& f) { f.put32(f.headerOf(".text") + 4, 8); }); }},
        LoadedCase{"SymbolsOfSizeZero",
                   [] { return damaged([](c::Elf& f) { f.put32(f.headerOf(".symtab") + 36, 0); }); }},
        LoadedCase{"SymbolNamesInNoStringTable",
                   [] { return damaged([](c::Elf& f) { f.put32(f.headerOf(".symtab") + 24, 99); }); }},
        LoadedCase{"FortyTraceTags", [] { return elfWithTags(c::traceTags(40)); }},
        LoadedCase{"AHundredTraceTags", [] { return elfWithTags(c::traceTags(100)); }},
        LoadedCase{"ANameOf3000Bytes", [] { return elfWithTags(c::longNameTag(3000)); }}),
    [](const auto& test) { return std::string(test.param.name); });

// A crafted program on a board: what it does, and how the board stops it (empty: it runs on, and its
// heater comes on after what it tried).
struct WildCase {
    const char* name;
    const char* mcu;
    std::vector<std::uint16_t> program;
    std::string stop;
};

void PrintTo(const WildCase& wild, std::ostream* out) {
    *out << wild.name;
}

class WildFirmware : public CraftedFiles, public ::testing::WithParamInterface<WildCase> {};

TEST_P(WildFirmware, StopsWithWhatItDidOrRunsOnInsideItsMemory) {
    const WildCase& wild = GetParam();
    std::vector<std::uint16_t> words = wild.program;
    const bool mega = std::string(wild.mcu) == "atmega2560";
    // The heater: PD6 on the Uno, PH3 (pin 6) on the Mega.
    const std::vector<std::uint16_t> heater =
        mega ? std::vector<std::uint16_t>{c::ldi(16, 0x08), c::sts(16), 0x0101, c::sts(16), 0x0102}
             : c::heaterOn();
    words.insert(words.end(), heater.begin(), heater.end());
    words.push_back(c::loopHere);
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t word : words) {
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFFU));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8U));
    }
    AvrBoard board(settingsFor(write("wild.hex", c::intelHex(bytes)), wild.mcu));
    const auto started = board.start();
    ASSERT_TRUE(started) << started.error().message();
    try {
        board.runTo(60'000);
        EXPECT_EQ(wild.stop, "") << "it ran on";
        std::uint32_t status = 0;
        ASSERT_TRUE(board.read(statusPort, status));
        EXPECT_EQ(status, heaterOnlyStatus);
    } catch (const RunError& stopped) {
        EXPECT_EQ(stopped.number(), firmwareStoppedError);
        EXPECT_EQ(std::string(stopped.what()), "the firmware stopped: " + wild.stop);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WildFirmware,
    ::testing::Values(
        WildCase{"AStorePastTheRam",
                 "atmega328p",
                 {c::ldi(16, 0x55), c::sts(16), 0xFFFF},
                 "it wrote outside the RAM, to address 0xFFFF (a wild pointer, or an array written past its "
                 "end) at "
                 "PC 0x0002"},
        WildCase{"ALoadPastTheRam",
                 "atmega328p",
                 {c::lds(16), 0x9000},
                 "it read outside the RAM, from address 0x9000 (a wild pointer, or an array read past its "
                 "end) at PC "
                 "0x0000"},
        WildCase{"ARunawayRecursion",
                 "atmega328p",
                 {c::rcallSelf},
                 "its stack overran the RAM (stack pointer 0x00FD) at PC 0x0000"},
        WildCase{"ARunawayRecursionOnTheMega",
                 "atmega2560",
                 {c::rcallSelf},
                 "its stack overran the RAM (stack pointer 0x01FE) at PC 0x0000"},
        WildCase{
            "APushWithTheStackPointerPastTheRam",
            "atmega328p",
            {c::ldi(16, 0xFF), c::out(c::spl, 16), c::out(c::sph, 16), c::push(16)},
            "its stack pointer 0xFFFE lies past the end of the RAM (0x08FF): more returns than calls, or a "
            "stack pointer set wrong at PC 0x0006"},
        WildCase{
            "AReturnWithNothingToReturnTo",
            "atmega328p",
            {c::ret},
            "its stack pointer 0x0901 lies past the end of the RAM (0x08FF): more returns than calls, or a "
            "stack pointer set wrong at PC 0x0000"},
        WildCase{"TheFlashReadPastItsEnd", "atmega328p", {c::ldi(30, 0xFF), c::ldi(31, 0xFF), c::lpm}, ""},
        WildCase{"AnElpmTheUnoDoesNotHave",
                 "atmega328p",
                 {c::ldi(16, 0xFF), c::mov(0, 16), c::ldi(30, 0xFF), c::ldi(31, 0xFF), c::elpm},
                 "the MCU crashed at PC 0x0008 (a bad instruction, or a jump or return outside the program)"},
        WildCase{"AnElpmAtTheTopOfRampzZ",
                 "atmega2560",
                 {c::ldi(16, 0xFF), c::out(c::rampz, 16), c::ldi(30, 0xFF), c::ldi(31, 0xFF), c::elpm},
                 ""},
        WildCase{"APageErasedPastTheFlash",
                 "atmega328p",
                 {c::ldi(16, 0x03), c::out(c::spmcsr, 16), c::ldi(30, 0xFF), c::ldi(31, 0xFF), c::spm},
                 ""},
        WildCase{"APageWrittenAtTheTopOfRampzZ",
                 "atmega2560",
                 {c::ldi(16, 0xFF), c::out(c::rampz, 16), c::ldi(30, 0xFF), c::ldi(31, 0xFF),
                  c::ldi(16, 0x05), c::out(c::spmcsr, 16), c::spm},
                 ""},
        WildCase{"APageErasedAtTheTopOfRampzZ",
                 "atmega2560",
                 {c::ldi(16, 0xFF), c::out(c::rampz, 16), c::ldi(30, 0xFF), c::ldi(31, 0xFF),
                  c::ldi(16, 0x03), c::out(c::spmcsr, 16), c::spm},
                 ""}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace pasteurizer::avr
