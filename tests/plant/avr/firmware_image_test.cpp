// The firmware file as the board reads it, before libsimavr sees a byte of it: the ELF file's segments
// and what a damaged or cut one says, the Intel HEX file's end and the bootloader the IDE appends, and a
// program built for another board.

#include "plant/avr/firmware_image.h"
#include "plant/avr/mcu.h"
#include "tests/plant/avr/crafted_firmware.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pasteurizer::avr {
namespace {

namespace c = crafted;

// Three instructions of two bytes each make 6 bytes, the segment size that the damage cases below
// count on.
const std::vector<std::uint8_t> heaterProgram =
    c::program({c::ldi(16, 0x40), c::out(c::ddrd, 16), c::loopHere});

// Each extra segment is given as load address, bytes and, for .data, the address it has at run
// time. readAvrElf must place bytes by the load address; by the run-time address .data would land
// at 0x800100, not behind the code.
TEST(AvrElfImage, TheFlashAndTheEepromComeFromTheSegmentsWhereAvrObjcopyPutsThem) {
    const std::vector<std::uint8_t> data{1, 2, 3, 4};
    const std::vector<std::uint8_t> eeprom{'h', 'i', 0};
    const std::vector<std::uint8_t> fuses{0xFF, 0xDE, 0xFD};
    // .data's bytes load after .text (a byte apart here) and lie in the data space when it runs; the
    // EEPROM's at 0x810000; the fuses' at 0x820000 are no part of either.
    const c::Elf file =
        c::elf(heaterProgram, {{static_cast<std::uint32_t>(heaterProgram.size() + 2), data, 0x800100},
                               {0x810000, eeprom},
                               {0x820000, fuses}});
    const auto image = readAvrElf(file.bytes);
    ASSERT_TRUE(image) << image.error().message();
    std::vector<std::uint8_t> flash = heaterProgram;
    // The code fills bytes 0 to 5 and .data loads at 6 + 2 = 8, so bytes 6 and 7 belong to no
    // segment and must read as erased flash, 0xFF.
    flash.insert(flash.end(), {0xFF, 0xFF, 1, 2, 3, 4});
    EXPECT_EQ(image->flash, flash);
    EXPECT_EQ(image->eeprom, eeprom);
}

// Each case spoils a fresh copy of one good file and compares the whole message, so a change of
// wording in readAvrElf has to be repeated here.
TEST(AvrElfImage, ADamagedOrCutFileIsRefusedWithWhatIsWrong) {
    const c::Elf good = c::elf(heaterProgram);
    struct Case {
        const char* name;
        std::function<void(c::Elf&)> damage;
        std::string message;
    };
    const std::size_t size = good.bytes.size();
    // The section headers come last in the good file, so its size is also the byte at which they
    // end.
    const std::string end = std::to_string(size);
    // The byte numbers in the messages are offset plus size. One 32-byte program header behind the
    // 52-byte file header ends at 84; the 6-byte segment at 0xFFFFFFF0 ends at 4294967286; three
    // 40-byte section headers at 0x7FFFFFFF end at 2147483647 + 120 = 2147483767.
    const std::vector<Case> cases{
        {"cut after its header", [](c::Elf& f) { f.bytes.resize(c::Elf::header); },
         "the ELF file is cut short or damaged: it ends at byte 52, before the end of its program headers "
         "(byte 84)"},
        {"cut inside its header", [](c::Elf& f) { f.bytes.resize(30); },
         "the ELF file is cut short: its header takes 52 bytes, the file has 30"},
        {"cut before its section headers end", [](c::Elf& f) { f.bytes.resize(f.bytes.size() - 10); },
         "the ELF file is cut short or damaged: it ends at byte " + std::to_string(size - 10) +
             ", before the end of its section headers (byte " + end + ")"},
        {"program headers past the end", [](c::Elf& f) { f.put32(28, 0xFFFFFF00); },
         "the ELF file is cut short or damaged: it ends at byte " + end +
             ", before the end of its program headers (byte 4294967072)"},
        {"program headers of another size", [](c::Elf& f) { f.put16(42, 16); },
         "the ELF file is damaged: its program headers take 16 bytes each, not 32"},
        {"no program headers", [](c::Elf& f) { f.put16(44, 0); },
         "the ELF file holds no program: it has no program headers"},
        {"an object file", [](c::Elf& f) { f.put16(16, 1); },
         "an object file, not a linked program: give the .elf file avr-gcc linked"},
        {"a shared object", [](c::Elf& f) { f.put16(16, 3); }, "not a program to run (ELF file type 3)"},
        {"big-endian", [](c::Elf& f) { f.bytes[5] = 2; }, "a big-endian ELF file, not an AVR program"},
        {"a segment past the end", [](c::Elf& f) { f.put32(c::Elf::header + 4, 0xFFFFFFF0); },
         "the ELF file is cut short or damaged: it ends at byte " + end +
             ", before the end of segment 0 (byte 4294967286)"},
        {"a segment larger in the file than in memory", [](c::Elf& f) { f.put32(c::Elf::header + 20, 2); },
         "the ELF file is damaged: segment 0 holds 6 bytes in the file but takes 2 in memory"},
        {"a segment beyond any program memory", [](c::Elf& f) { f.put32(c::Elf::header + 12, 0x7FFFFE); },
         "segment 0 loads at byte 8388606 to 8388612, beyond any AVR's program memory"},
        {"a segment that loads nothing into the flash",
         [](c::Elf& f) { f.put32(c::Elf::header + 12, 0x820000); },
         "the ELF file holds no program: none of its segments loads into the flash"},
        {"section headers past the end", [](c::Elf& f) { f.put32(32, 0x7FFFFFFF); },
         "the ELF file is cut short or damaged: it ends at byte " + end +
             ", before the end of its section headers (byte 2147483767)"},
        {"a section's data past the end",
         [](c::Elf& f) {
             // Offsets 16 and 20 of a section header hold the offset and the size of its data: 100
             // + 65535 = 65635, the end that the message names.
             f.put32(f.headerOf(".shstrtab") + 16, 100);
             f.put32(f.headerOf(".shstrtab") + 20, 0xFFFF);
         },
         "the ELF file is cut short or damaged: it ends at byte " + end +
             ", before the end of section 2 (byte 65635)"},
        {"section headers of another size", [](c::Elf& f) { f.put16(46, 64); },
         "the ELF file is damaged: its section headers take 64 bytes each, not 40"},
    };
    for (const Case& damaged : cases) {
        c::Elf file = good;
        damaged.damage(file);
        const auto image = readAvrElf(file.bytes);
        // An accepted image has no error to read, so the test stops here instead of going on to
        // the message.
        ASSERT_FALSE(image) << damaged.name;
        EXPECT_EQ(image.error().message(), damaged.message) << damaged.name;
    }
}

// A fault in the last record of a file without an end-of-file record gets the cut-short remark
// added to it. If the records are whole, that remark stands alone and has no line number.
TEST(AvrIntelHex, AFileCutShortIsRefusedAsCutShort) {
    // The last record of the second text has four bytes, one fewer than count, address, type and
    // checksum need. In the third, the count 0x10 promises 16 bytes but the checksum follows at
    // once; the empty line behind it does not stop it from being the last record.
    const std::vector<std::pair<std::string, std::string>> cases{
        {":020000000C945E\n",
         "f.hex: the Intel HEX file is cut short: it ends without its end-of-file record (:00000001FF)"},
        {":020000000C945E\n:10001000",
         "f.hex:2: not an Intel HEX record (\":\" and an even count of hex digits); the "
         "file ends there without its end-of-file record: it is cut short"},
        {":020000000C945E\n:1000100001\n\n",
         "f.hex:2: the record says 16 data bytes but holds 0; the file ends there without its end-of-file "
         "record: it is cut short"},
    };
    for (const auto& [text, message] : cases) {
        const auto image = parseIntelHex(text, "f.hex");
        ASSERT_FALSE(image) << message;
        EXPECT_EQ(image.error().message(), message);
    }
}

// If the start address is one where the MCU's bootloader can begin, programOf leaves out
// everything from there on and also the erased bytes before it, so just the sketch's two bytes
// remain.
TEST(AvrIntelHex, TheBootloaderTheIdeAppendsIsLeftOut) {
    const Mcu uno = *findMcu("atmega328p");
    const Mcu mega = *findMcu("atmega2560");
    // The sketch, then the bootloader from its start address on (past the flash's end, as Debian's
    // optiboot runs), and the start address record the bootloader's file ends with.
    const auto withBootloader = [](std::uint32_t start, std::size_t bootloaderBytes) {
        IntelHex hex;
        // What is not set below stays erased. The marks at both ends of the bootloader make a
        // leftover of it show in the comparison; start must be at least 2 to keep them clear of
        // the sketch.
        hex.bytes.assign(start + bootloaderBytes, 0xFF);
        hex.bytes[0] = 0x0C;
        hex.bytes[1] = 0x94;
        hex.bytes[start] = 0x11;
        hex.bytes[start + bootloaderBytes - 1] = 0x22;
        hex.startAddress = start;
        return hex;
    };
    // 0x7E00 + 532 = 0x8014, which is 20 bytes past the Uno's 0x8000 bytes of flash and must still
    // be accepted.
    EXPECT_EQ(programOf(withBootloader(0x7E00, 532), uno), (std::vector<std::uint8_t>{0x0C, 0x94}));
    EXPECT_EQ(programOf(withBootloader(0x3E000, 8192), mega), (std::vector<std::uint8_t>{0x0C, 0x94}));
    // A start address elsewhere says nothing of a bootloader: the file is the program.
    EXPECT_EQ(programOf(withBootloader(0x6000, 16), uno).size(), 0x6010U);
    // The address that marks a bootloader on the Uno marks none on the Mega, so all 0x8014 bytes
    // stay.
    EXPECT_EQ(programOf(withBootloader(0x7E00, 532), mega).size(), 0x8014U);
}

// The count of jumps at the start of the flash tells which MCU a program was built for. A count
// that fits another known MCU is refused; one that fits none passes.
TEST(AvrFirmwareImage, AProgramForAnotherBoardIsToldByItsVectorTable) {
    const auto table = [](unsigned entries) {
        std::vector<std::uint8_t> flash;
        for (unsigned n = 0; n < entries; ++n) {
            flash.insert(flash.end(), {0x0C, 0x94, 0x34, 0x00}); // jmp
        }
        // This is no jump, so the count of entries ends here.
        flash.insert(flash.end(), {0x11, 0x24}); // eor r1, r1: the start-up code
        return flash;
    };
    const Mcu uno = *findMcu("atmega328p");
    const Mcu mega = *findMcu("atmega2560");
    EXPECT_EQ(vectorTableEntries(table(26)), 26U);
    EXPECT_TRUE(checkBuiltFor(table(26), uno));
    EXPECT_TRUE(checkBuiltFor(table(57), mega));
    EXPECT_TRUE(checkBuiltFor(table(3), uno)) << "no board's table: nothing to say";
    // This program starts with ldi and has no table at all, so there is nothing to compare.
    EXPECT_TRUE(checkBuiltFor(heaterProgram, uno));
    EXPECT_EQ(
        checkBuiltFor(table(57), uno).error().message(),
        "the program looks built for another board, the Arduino Mega 2560: its interrupt vector table has "
        "the atmega2560's 57 entries, not the atmega328p's 26; give --avr-mcu atmega2560, or build it for "
        "the Arduino Uno");
    EXPECT_EQ(
        checkBuiltFor(table(26), mega).error().message(),
        "the program looks built for another board, the Arduino Uno: its interrupt vector table has the "
        "atmega328p's 26 entries, not the atmega2560's 57; give --avr-mcu atmega328p, or build it for the "
        "Arduino Mega 2560");
    // The atmega32u4 is recognised by its table but cannot be simulated, so the advice is to build
    // again, not to pass its name to --avr-mcu.
    EXPECT_EQ(
        checkBuiltFor(table(43), uno).error().message(),
        "the program looks built for another board, the Arduino Leonardo: its interrupt vector table has "
        "the atmega32u4's 43 entries, not the atmega328p's 26, and the simulated board cannot be an "
        "atmega32u4; build it for the atmega328p (Arduino Uno) or atmega2560 (Arduino Mega 2560) and give "
        "--avr-mcu that MCU");
}

// A pin's number depends on the MCU: 3 is PD3 on the Uno but PE5 on the Mega. A pin without a
// number falls back to its port name, as PB6 does.
TEST(AvrMcu, PinsAreNamedAsTheBoardNumbersThem) {
    const std::vector<std::tuple<const char*, Pin, std::string>> cases{
        {"atmega328p", Pin{'D', 3}, "3"},   {"atmega328p", Pin{'B', 5}, "13"},
        {"atmega328p", Pin{'C', 1}, "A1"},  {"atmega328p", Pin{'B', 6}, "PB6"}, // the crystal's
        {"atmega2560", Pin{'E', 5}, "3"},   {"atmega2560", Pin{'B', 0}, "53"},
        {"atmega2560", Pin{'K', 7}, "A15"}, {"atmega2560", Pin{'E', 2}, "PE2"}, // not on the header
    };
    for (const auto& [mcu, pin, name] : cases) {
        EXPECT_EQ(arduinoPinName(mcu, pin), name) << mcu << " " << pin.name();
    }
}

} // namespace
} // namespace pasteurizer::avr
