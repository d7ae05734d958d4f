#pragma once

#include "plant/avr/mcu.h"
#include "run/expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A firmware file as the Arduino IDE, arduino-cli or avr-gcc export it: an ELF file or an Intel HEX
// file, told apart by what is in it, not by its name. Both are read here, bounded by the file's own
// size, into the bytes of the MCU's flash and EEPROM; libsimavr is given only those.

namespace pasteurizer::avr {

enum class ImageKind { Elf, IntelHex, Neither };

/// What the file's first bytes say it is: ELF by its magic number, Intel HEX by its first record mark.
ImageKind imageKindOf(std::string_view content);

/// What an Intel HEX file holds.
struct IntelHex {
    /// The program memory its records fill, from address 0; bytes they leave out read 0xFF (erased).
    std::vector<std::uint8_t> bytes;
    /// Where its start address record (type 3 or 5) says the program starts, if it has one.
    std::optional<std::uint32_t> startAddress;
};

/// Reads an Intel HEX file. `path` names the file in messages: "FILE:LINE: what is wrong". A file
/// that ends without its end-of-file record is refused as cut short.
Expected<IntelHex> parseIntelHex(std::string_view text, const std::string& path);

/// Whether the ELF header is that of an AVR program; fails with what it is instead, for the message.
Expected<void> checkAvrElf(std::string_view content);

/// The AVR architecture an AVR ELF file was built for, from its header's flags: 5 for the ATmega328P's
/// family (avr5), 6 for the ATmega2560's (avr6); 0 where the header does not say.
unsigned elfArchitecture(std::string_view content);

/// What an AVR program's ELF file loads into the MCU.
struct ElfImage {
    std::vector<std::uint8_t> flash;  // from address 0; bytes no segment fills read 0xFF (erased)
    std::vector<std::uint8_t> eeprom; // from address 0; empty when the program has no .eeprom
};

/// The flash and EEPROM bytes of an AVR ELF file (checkAvrElf() first), from its loadable segments at
/// their load addresses, as avr-objcopy takes them: flash below 0x800000, EEPROM at 0x810000; fuses,
/// lock bits, signatures and sections only a simulator reads (.mmcu) are left out. Every header,
/// offset and size is checked against the file first; a file that fails names what is wrong, "cut
/// short" where the file ends before what its headers say it holds.
Expected<ElfImage> readAvrElf(std::string_view content);

/// The program of an Intel HEX file for `mcu`, from address 0. A file that carries a bootloader (the
/// Arduino IDE's "with_bootloader" export: the sketch, then the bootloader, whose start address record
/// points into the MCU's boot section) gives the sketch alone: the simulated board starts the program
/// at address 0 and runs no bootloader.
std::vector<std::uint8_t> programOf(IntelHex hex, const Mcu& mcu);

/// How many entries the program's interrupt vector table has: the `jmp` instructions, four bytes each,
/// from address 0 on (26 on the ATmega328P, 57 on the ATmega2560, 43 on the ATmega32U4).
unsigned vectorTableEntries(const std::vector<std::uint8_t>& flash);

/// Whether `flash` looks built for `mcu`; fails naming the board it looks built for, and --avr-mcu,
/// when its vector table is as long as another board's MCU's and not as long as this one's.
Expected<void> checkBuiltFor(const std::vector<std::uint8_t>& flash, const Mcu& mcu);

} // namespace pasteurizer::avr
