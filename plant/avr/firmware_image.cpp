/*
 * Turns the contents of a firmware file into the plain bytes of an AVR's flash and EEPROM. Either
 * parseIntelHex() rebuilds memory record by record, or readAvrElf() copies loadable segments, once
 * imageKindOf() has told the formats apart and checkAvrElf() has accepted the ELF header. Both
 * fill gaps with 0xFF, as erased memory reads, and test a range before reading or growing anything
 * for it. The functions at the end work on the resulting bytes: programOf() cuts a bootloader off
 * a HEX image, and checkBuiltFor() uses the length of the vector table to catch a program built
 * for another board. No state is kept between calls.
 */
#include "plant/avr/firmware_image.h"

#include <algorithm>
#include <cstddef>
#include <elf.h>

namespace pasteurizer::avr {
namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit; callers must test for a negative
// result before combining digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The largest program memory of any AVR (256 KB), with room: a file that fills more is no AVR image.
constexpr std::size_t largestImage = std::size_t{4} << 20;

// Where avr-gcc's linker puts what is not program memory: the data space from 0x800000 (what lies
// there is set up by the program itself), the EEPROM from 0x810000, then fuses, lock bits, signatures.
constexpr std::uint32_t dataSpaceAt = 0x800000;
constexpr std::uint32_t eepromAt = 0x810000;
constexpr std::uint32_t eepromReach = 0x10000; // the EEPROM's 16-bit address space

// Little-endian fields of an ELF file, read only where the caller has checked they lie inside it.
std::uint16_t field16(std::string_view content, std::size_t at) {
    // The casts to unsigned char matter where char is signed: a byte of 0x90 would otherwise
    // extend to a negative int and set all the upper bits. Bytes 90 01 give 0x0190.
    return static_cast<std::uint16_t>(
        static_cast<unsigned char>(content[at]) |
        (static_cast<unsigned>(static_cast<unsigned char>(content[at + 1])) << 8U));
}
std::uint32_t field32(std::string_view content, std::size_t at) {
    return field16(content, at) | (std::uint32_t{field16(content, at + 2)} << 16U);
}

// "the ELF file is cut short or damaged: it ends at byte SIZE, before the end of WHAT (byte END)".
Failure pastTheEnd(const std::string& what, std::uint64_t end, std::size_t size) {
    return Failure("the ELF file is cut short or damaged: it ends at byte " + std::to_string(size) +
                   ", before the end of " + what + " (byte " + std::to_string(end) + ")");
}

// Whether a table of `count` entries of `entrySize` bytes at `offset` lies inside the file.
Expected<void> tableInside(std::string_view content, const std::string& what, std::uint32_t offset,
                           std::uint32_t count, std::uint32_t entrySize) {
    // Computed in 64 bits because the fields come straight from the file: offset 0xFFFFFFF0 plus
    // 32 bytes would wrap to 0x10 in 32 bits and pass the test below.
    const std::uint64_t end = std::uint64_t{offset} + std::uint64_t{count} * entrySize;
    if (end > content.size()) {
        return pastTheEnd(what, end, content.size());
    }
    return {};
}

// Copies `size` bytes from the file at `offset` into `into` at `at`, growing it with erased bytes.
void place(std::vector<std::uint8_t>& into, std::size_t at, std::string_view content, std::size_t offset,
           std::size_t size) {
    // The vector only grows, so segments may come in any order, and a later one overwrites what it
    // overlaps. Placing 4 bytes at 0x10 in an empty vector gives 20 bytes, the first 16 of them
    // 0xFF.
    if (into.size() < at + size) {
        into.resize(at + size, 0xFF);
    }
    std::copy_n(content.data() + offset, size, into.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace

ImageKind imageKindOf(std::string_view content) {
    // The literal is split because a hex escape takes every hex digit that follows it: written in
    // one piece, the E of ELF would become part of the escape.
    if (content.starts_with("\x7f"
                            "ELF")) {
        return ImageKind::Elf;
    }
    std::size_t at = 0;
    while (at < content.size() && (content[at] == ' ' || content[at] == '\r' || content[at] == '\n')) {
        ++at;
    }
    // A record: ":" then the byte count, the address and the type in hex.
    if (at + 9 <= content.size() && content[at] == ':') {
        // The eight characters after the colon are two digits of count, four of address and two of
        // type. The record's length and checksum are not looked at here; parseIntelHex() judges
        // those.
        for (std::size_t n = 1; n < 9; ++n) {
            if (hexDigit(content[at + n]) < 0) {
                return ImageKind::Neither;
            }
        }
        return ImageKind::IntelHex;
    }
    return ImageKind::Neither;
}

// Each line passes through the same stages: trim, decode to bytes, check the length, check the
// sum, then act on the type. The order counts, since a stage relies on what the earlier ones
// established. Records may come in any address order, and where two overlap the later one wins.
Expected<IntelHex> parseIntelHex(std::string_view text, const std::string& path) {
    IntelHex hex;
    std::vector<std::uint8_t>& image = hex.bytes;
    std::uint32_t base = 0;
    bool ended = false;
    std::size_t lineNumber = 0;
    for (std::size_t from = 0; from < text.size();) {
        auto end = text.find('\n', from);
        // A last line without a newline ends at the end of the text; stepping past it then leaves
        // the loop.
        end = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        // Counted before blank lines are skipped, so that messages give the line number an editor
        // shows.
        ++lineNumber;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        // A fault in the file's last line, with no end-of-file record yet: the file was cut there.
        const bool last =
            from >= text.size() || text.find_first_not_of(" \r\n", from) == std::string_view::npos;
        const auto fault = [&](const std::string& what) {
            return Failure::at(path, static_cast<int>(lineNumber),
                               last && !ended
                                   ? what + "; the file ends there without its end-of-file record: "
                                            "it is cut short"
                                   : what);
        };
        if (ended) {
            return fault("a record after the end-of-file record");
        }
        // The shortest record is a colon and five bytes, 11 characters as in ":00000001FF". A
        // colon plus digit pairs always has an odd length, so an even one means half a byte is
        // missing or extra.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
            return fault("not an Intel HEX record (\":\" and an even count of hex digits)");
        }
        std::vector<std::uint8_t> bytes;
        for (std::size_t n = 1; n + 1 < line.size(); n += 2) {
            const int high = hexDigit(line[n]);
            const int low = hexDigit(line[n + 1]);
            if (high < 0 || low < 0) {
                return fault("\"" + std::string(line.substr(n, 2)) + "\" is no hex byte");
            }
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        // The five bytes besides the data are the count, two of address, the type and the
        // checksum. The length test above guarantees at least five, so the subtraction in the
        // message cannot wrap.
        const std::size_t count = bytes[0];
        if (bytes.size() != count + 5) {
            return fault("the record says " + std::to_string(count) + " data bytes but holds " +
                         std::to_string(bytes.size() - 5));
        }
        // The checksum byte is chosen so that all bytes of the record, itself included, add up to
        // a multiple of 256. For 00 00 00 01 FF the sum is 0x100, whose low byte is 0.
        unsigned sum = 0;
        for (const std::uint8_t b : bytes) {
            sum += b;
        }
        if ((sum & 0xFFU) != 0) {
            return fault("wrong checksum (the file is damaged)");
        }
        const std::uint32_t address = (std::uint32_t{bytes[1]} << 8) | bytes[2];
        const std::uint8_t type = bytes[3];
        // Reads two data bytes with the high byte first, the reverse of the ELF fields. Index 4 is
        // the first data byte, so callers check the count before using it.
        const auto word = [&bytes](std::size_t at) {
            return (std::uint32_t{bytes[at]} << 8) | bytes[at + 1];
        };
        switch (type) {
        case 0: {
            // The base lasts from one address record to the next and is 0 until the first. The
            // limit is tested before the resize, because a base can reach 0xFFFF0000 and a single
            // short record could otherwise demand gigabytes.
            const std::size_t at = std::size_t{base} + address;
            if (at + count > largestImage) {
                return fault("data at byte " + std::to_string(at) + ", beyond any AVR's program memory");
            }
            if (image.size() < at + count) {
                image.resize(at + count, 0xFF);
            }
            for (std::size_t n = 0; n < count; ++n) {
                image[at + n] = bytes[4 + n];
            }
            break;
        }
        case 1:
            ended = true;
            break;
        case 2:
        case 4:
            if (count != 2) {
                return fault("an address record holds two data bytes");
            }
            // Type 2 gives a segment in units of 16 bytes, type 4 the upper 16 bits of the
            // address. Both 0x1000 in type 2 and 0x0001 in type 4 give base 0x10000, so a data
            // record at 0x0100 then lands at 0x10100.
            base = type == 2 ? word(4) << 4 : word(4) << 16;
            break;
        case 3:
        case 5:
            if (count != 4) {
                return fault("a start address record holds four data bytes");
            }
            // Segment and offset (type 3), or a linear address (type 5); the AVR itself starts at its
            // reset vector, but the address tells a bootloader appended to a program.
            hex.startAddress = type == 3 ? (word(4) << 4) + word(6) : (word(4) << 16) | word(6);
            break;
        default:
            return fault("unknown record type " + std::to_string(type));
        }
    }
    // A missing end record is reported as a cut file only if some data was read; with no data at
    // all, the message below says there is no program.
    if (!ended && !image.empty()) {
        return Failure::in(path, "the Intel HEX file is cut short: it ends without its end-of-file record "
                                 "(:00000001FF)");
    }
    if (image.empty()) {
        return Failure::in(path, "the Intel HEX file holds no program");
    }
    return hex;
}

// Looks only at the class and machine fields and takes the magic number as already recognised. The
// size test comes first since it covers both the class byte at 4 and the two machine bytes at 18.
Expected<void> checkAvrElf(std::string_view content) {
    constexpr std::size_t machineAt = 18;
    constexpr unsigned avrMachine = 83;
    if (content.size() < machineAt + 2) {
        return Failure("the ELF file is cut short");
    }
    if (content[4] != 1) {
        return Failure("a 64-bit ELF file, a program for a PC or a larger processor");
    }
    const unsigned machine = static_cast<unsigned char>(content[machineAt]) |
                             (static_cast<unsigned>(static_cast<unsigned char>(content[machineAt + 1])) << 8);
    if (machine != avrMachine) {
        return Failure("an ELF file for another processor (machine " + std::to_string(machine) +
                       ", not AVR)");
    }
    return {};
}

unsigned elfArchitecture(std::string_view content) {
    constexpr std::size_t flagsAt = 36; // e_flags of a 32-bit ELF header
    constexpr unsigned architectureMask = 0x7F;
    if (content.size() < flagsAt + 4) {
        return 0;
    }
    // The flags are little-endian, so their lowest byte comes first and the seven architecture
    // bits can be read from it alone.
    return static_cast<unsigned char>(content[flagsAt]) & architectureMask;
}

Expected<ElfImage> readAvrElf(std::string_view content) {
    // The header: Elf32_Ehdr, little-endian, as every AVR ELF file has it.
    constexpr std::size_t headerBytes = 52;
    constexpr std::size_t programHeaderBytes = 32;
    constexpr std::size_t sectionHeaderBytes = 40;
    // Once the full header is known to be present, the fixed offsets read below need no checks of
    // their own. Positions taken from header fields still do.
    if (content.size() < headerBytes) {
        return Failure("the ELF file is cut short: its header takes " + std::to_string(headerBytes) +
                       " bytes, the file has " + std::to_string(content.size()));
    }
    if (content[EI_DATA] != ELFDATA2LSB) {
        return Failure("a big-endian ELF file, not an AVR program");
    }
    const std::uint16_t type = field16(content, 16);
    if (type == ET_REL) {
        return Failure("an object file, not a linked program: give the .elf file avr-gcc linked");
    }
    if (type != ET_EXEC) {
        return Failure("not a program to run (ELF file type " + std::to_string(type) + ")");
    }
    const std::uint32_t programHeaders = field32(content, 28);
    const std::uint32_t sectionHeaders = field32(content, 32);
    const std::uint16_t programHeaderSize = field16(content, 42);
    const std::uint16_t programHeaderCount = field16(content, 44);
    const std::uint16_t sectionHeaderSize = field16(content, 46);
    const std::uint16_t sectionHeaderCount = field16(content, 48);
    if (programHeaderCount == 0) {
        return Failure("the ELF file holds no program: it has no program headers");
    }
    if (programHeaderSize != programHeaderBytes) {
        return Failure("the ELF file is damaged: its program headers take " +
                       std::to_string(programHeaderSize) + " bytes each, not " +
                       std::to_string(programHeaderBytes));
    }
    if (auto inside = tableInside(content, "its program headers", programHeaders, programHeaderCount,
                                  programHeaderBytes);
        !inside) {
        return inside.error();
    }
    // The sections are not read, but a file whose section headers or their data run past its end was cut
    // short (they come last in the file), or is damaged.
    if (sectionHeaderCount > 0) {
        if (sectionHeaderSize != sectionHeaderBytes) {
            return Failure("the ELF file is damaged: its section headers take " +
                           std::to_string(sectionHeaderSize) + " bytes each, not " +
                           std::to_string(sectionHeaderBytes));
        }
        // Must come before the loop, which reads fields of every section header without further
        // checks.
        if (auto inside = tableInside(content, "its section headers", sectionHeaders, sectionHeaderCount,
                                      sectionHeaderBytes);
            !inside) {
            return inside.error();
        }
        for (std::uint32_t n = 0; n < sectionHeaderCount; ++n) {
            const std::size_t at = sectionHeaders + std::size_t{n} * sectionHeaderBytes;
            // A section of this type, such as .bss, states a size but occupies no bytes in the
            // file, so its end may lie past the end of an intact file.
            if (field32(content, at + 4) == SHT_NOBITS) {
                continue;
            }
            const std::uint64_t end = std::uint64_t{field32(content, at + 16)} + field32(content, at + 20);
            if (end > content.size()) {
                return pastTheEnd("section " + std::to_string(n), end, content.size());
            }
        }
    }

    ElfImage image;
    for (std::uint32_t n = 0; n < programHeaderCount; ++n) {
        const std::size_t at = programHeaders + std::size_t{n} * programHeaderBytes;
        const std::uint32_t offset = field32(content, at + 4);
        const std::uint32_t loadAddress = field32(content, at + 12); // the LMA, where avr-objcopy puts it
        const std::uint32_t fileBytes = field32(content, at + 16);
        const std::uint32_t memoryBytes = field32(content, at + 20);
        // Segments without file bytes, such as one holding only zeroed variables, have nothing to
        // copy.
        if (field32(content, at) != PT_LOAD || fileBytes == 0) {
            continue;
        }
        const std::string segment = "segment " + std::to_string(n);
        if (fileBytes > memoryBytes) {
            return Failure("the ELF file is damaged: " + segment + " holds " + std::to_string(fileBytes) +
                           " bytes in the file but takes " + std::to_string(memoryBytes) + " in memory");
        }
        // The segment is checked as a table with one entry of fileBytes bytes. This has to precede
        // place(), which copies without checking.
        if (auto inside = tableInside(content, segment, offset, 1, fileBytes); !inside) {
            return inside.error();
        }
        const std::uint64_t end = std::uint64_t{loadAddress} + fileBytes;
        // The load address alone picks the target. Initial values of variables load into flash
        // although they run from data space, so they are kept. 0x810010 becomes EEPROM byte 0x10,
        // while 0x820000 is already outside the EEPROM range.
        if (loadAddress < dataSpaceAt) {
            if (end > largestImage) {
                return Failure(segment + " loads at byte " + std::to_string(loadAddress) + " to " +
                               std::to_string(end) + ", beyond any AVR's program memory");
            }
            place(image.flash, loadAddress, content, offset, fileBytes);
        } else if (loadAddress >= eepromAt && loadAddress < eepromAt + eepromReach) {
            if (end > eepromAt + eepromReach) {
                return Failure(segment + " runs past any AVR's EEPROM");
            }
            place(image.eeprom, loadAddress - eepromAt, content, offset, fileBytes);
        }
        // Anything else (the data space's own copy, fuses, lock bits, signatures, a simulator's .mmcu
        // tags) is no part of the flash or the EEPROM.
    }
    if (image.flash.empty()) {
        return Failure("the ELF file holds no program: none of its segments loads into the flash");
    }
    return image;
}

std::vector<std::uint8_t> programOf(IntelHex hex, const Mcu& mcu) {
    // For the atmega328p this is 32 KB less 4 KB, 0x7000. A start address of 0x7E00 lies between
    // that and 0x8000, so the image is cut there; a start address of 0, or none, leaves it whole.
    // The size condition ensures that the resize only shrinks.
    const std::uint32_t bootSection = mcu.flashBytes - mcu.bootSectionBytes;
    if (hex.startAddress && *hex.startAddress >= bootSection && *hex.startAddress < mcu.flashBytes &&
        hex.bytes.size() > *hex.startAddress) {
        // The sketch ends where the bootloader begins; the erased bytes between them are no part of it.
        hex.bytes.resize(*hex.startAddress);
        while (!hex.bytes.empty() && hex.bytes.back() == 0xFF) {
            hex.bytes.pop_back();
        }
    }
    return std::move(hex.bytes);
}

unsigned vectorTableEntries(const std::vector<std::uint8_t>& flash) {
    // The mask clears the bits of the opcode that carry the upper part of the jump target, so a
    // jump to any address matches. Bytes 0C 94 read as 0x940C and count; the first four-byte step
    // that is no jmp ends the table.
    constexpr unsigned jmpMask = 0xFE0E;
    constexpr unsigned jmp = 0x940C;
    unsigned entries = 0;
    for (std::size_t at = 0; at + 4 <= flash.size(); at += 4) {
        const unsigned word = flash[at] | (static_cast<unsigned>(flash[at + 1]) << 8U);
        if ((word & jmpMask) != jmp) {
            break;
        }
        ++entries;
    }
    return entries;
}

// Refuses only on positive evidence: a count that matches no known board passes. With the
// atmega328p chosen, 57 entries lead to the advice to give atmega2560, while 43 belong to an
// atmega32u4, which cannot be simulated, so the program must be rebuilt.
Expected<void> checkBuiltFor(const std::vector<std::uint8_t>& flash, const Mcu& mcu) {
    const unsigned entries = vectorTableEntries(flash);
    const auto other = boardByVectors(entries);
    if (entries == mcu.vectors || !other || other->mcu == mcu.name) {
        return {};
    }
    std::string said = "the program looks built for another board, the " + std::string(other->board) +
                       ": its interrupt vector table has the " + std::string(other->mcu) + "'s " +
                       std::to_string(entries) + " entries, not the " + std::string(mcu.name) + "'s " +
                       std::to_string(mcu.vectors);
    if (other->simulated) {
        return Failure(said + "; give --avr-mcu " + std::string(other->mcu) + ", or build it for the " +
                       std::string(mcu.board));
    }
    return Failure(said + ", and the simulated board cannot be an " + std::string(other->mcu) +
                   "; build it for the " + knownMcus() + " and give --avr-mcu that MCU");
}

} // namespace pasteurizer::avr
