#pragma once

#include "run/expected.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A firmware file as the Arduino IDE, arduino-cli or avr-gcc export it: an ELF file or an Intel HEX
// file, told apart by what is in it, not by its name.

namespace pasteurizer::avr {

enum class ImageKind { Elf, IntelHex, Neither };

/// What the file's first bytes say it is: ELF by its magic number, Intel HEX by its first record mark.
ImageKind imageKindOf(std::string_view content);

/// The program memory an Intel HEX file fills, from address 0; bytes it leaves out read 0xFF (erased
/// flash). `path` names the file in messages: "FILE:LINE: what is wrong".
Expected<std::vector<std::uint8_t>> parseIntelHex(std::string_view text, const std::string& path);

/// Whether the ELF header is that of an AVR program; fails with what it is instead, for the message.
Expected<void> checkAvrElf(std::string_view content);

/// The AVR architecture an AVR ELF file was built for, from its header's flags: 5 for the ATmega328P's
/// family (avr5), 6 for the ATmega2560's (avr6); 0 where the header does not say.
unsigned elfArchitecture(std::string_view content);

} // namespace pasteurizer::avr
