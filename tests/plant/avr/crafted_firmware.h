#pragma once

// Firmware files made by code for the tests: AVR instructions, Intel HEX files and ELF files laid out as
// avr-gcc lays them out, each part where a test can find it to damage it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace pasteurizer::avr::crafted {

/// The words of a program, low byte first as the flash holds them.
inline std::vector<std::uint8_t> program(std::initializer_list<std::uint16_t> words) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t word : words) {
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFFU));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8U));
    }
    return bytes;
}

// The instructions the tests' programs use.
constexpr std::uint16_t ldi(unsigned d, unsigned k) { // d = 16..31
    return static_cast<std::uint16_t>(0xE000U | ((k & 0xF0U) << 4U) | ((d - 16U) << 4U) | (k & 0x0FU));
}
constexpr std::uint16_t out(unsigned io, unsigned r) {
    return static_cast<std::uint16_t>(0xB800U | ((io & 0x30U) << 5U) | (r << 4U) | (io & 0x0FU));
}
constexpr std::uint16_t sts(unsigned r) {
    return static_cast<std::uint16_t>(0x9200U | (r << 4U));
} // then k
constexpr std::uint16_t lds(unsigned d) {
    return static_cast<std::uint16_t>(0x9000U | (d << 4U));
} // then k
constexpr std::uint16_t push(unsigned r) {
    return static_cast<std::uint16_t>(0x920FU | (r << 4U));
}
constexpr std::uint16_t mov(unsigned d, unsigned r) {
    return static_cast<std::uint16_t>(0x2C00U | ((r & 0x10U) << 5U) | (d << 4U) | (r & 0x0FU));
}
constexpr std::uint16_t rcallSelf = 0xDFFF; // rcall .-2: a call of itself, for ever
constexpr std::uint16_t loopHere = 0xCFFF;  // rjmp .-2
constexpr std::uint16_t ret = 0x9508;
constexpr std::uint16_t lpm = 0x95C8;  // r0 <- flash[Z]
constexpr std::uint16_t elpm = 0x95D8; // r0 <- flash[RAMPZ:Z]
constexpr std::uint16_t spm = 0x95E8;
constexpr unsigned ddrd = 0x0A;
constexpr unsigned portd = 0x0B;
constexpr unsigned spl = 0x3D;
constexpr unsigned sph = 0x3E;
constexpr unsigned spmcsr = 0x37;
constexpr unsigned rampz = 0x3B;

/// The heater (PD6 on the Uno, pin 6) turned on, for a program that goes on after what it tries.
inline std::vector<std::uint16_t> heaterOn() {
    return {ldi(16, 0x40), out(ddrd, 16), out(portd, 16)};
}

/// An Intel HEX file of `bytes` from address 0, sixteen to a record, and its end record.
inline std::string intelHex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    const auto byte = [&](unsigned value, unsigned& sum) {
        text += digits[(value >> 4U) & 15U];
        text += digits[value & 15U];
        sum += value;
    };
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::size_t count = std::min<std::size_t>(16, bytes.size() - at);
        unsigned sum = 0;
        text += ':';
        byte(static_cast<unsigned>(count), sum);
        byte(static_cast<unsigned>(at >> 8U) & 0xFFU, sum);
        byte(static_cast<unsigned>(at) & 0xFFU, sum);
        byte(0, sum);
        for (std::size_t n = 0; n < count; ++n) {
            byte(bytes[at + n], sum);
        }
        unsigned ignored = 0;
        byte((0x100U - (sum & 0xFFU)) & 0xFFU, ignored);
        text += '\n';
    }
    return text + ":00000001FF\n";
}

/// One section beside .text and .shstrtab.
struct Section {
    std::string name;
    std::uint32_t type = 1; // SHT_PROGBITS
    std::string data;
    std::uint32_t entrySize = 0;
    std::uint32_t link = 0;
};

/// An ELF file as avr-gcc writes one: its header, a program header for the program (and one for the
/// EEPROM), the bytes, the sections and their headers last.
struct Elf {
    std::string bytes;
    std::size_t sectionHeaders = 0;           // the table's offset
    std::map<std::string, int> sectionNumber; // ".text" -> 1
    static constexpr std::size_t header = 52;
    static constexpr std::size_t programHeader = 32;
    static constexpr std::size_t sectionHeader = 40;

    /// Where section `name`'s header is.
    [[nodiscard]] std::size_t headerOf(const std::string& name) const {
        return sectionHeaders + static_cast<std::size_t>(sectionNumber.at(name)) * sectionHeader;
    }
    void put16(std::size_t at, unsigned value) {
        bytes[at] = static_cast<char>(value & 0xFFU);
        bytes[at + 1] = static_cast<char>((value >> 8U) & 0xFFU);
    }
    void put32(std::size_t at, std::uint32_t value) {
        put16(at, value & 0xFFFFU);
        put16(at + 2, value >> 16U);
    }
};

/// The .mmcu section of a simulator's tags: `count` VCD trace tags.
inline std::string traceTags(int count) {
    std::string tags;
    for (int n = 0; n < count; ++n) {
        std::string tag(2 + 1 + 2 + 32, '\0');
        tag[0] = 14; // AVR_MMCU_TAG_VCD_TRACE
        tag[1] = static_cast<char>(tag.size() - 2);
        tag[2] = 1;    // the mask
        tag[3] = 0x2B; // PORTD
        tag.replace(5, 5, "trace");
        tags += tag;
    }
    return tags;
}

/// The .mmcu section of a name tag whose name runs `length` bytes without an end.
inline std::string longNameTag(std::size_t length) {
    std::string tag{'\x01', '\xff'};
    tag += std::string(length, 'm');
    return tag;
}

/// A segment beside the program's: its bytes, where they load (0x810000 for the EEPROM) and where they
/// lie when the program runs (0x800100 for .data's; 0: where they load).
struct Segment {
    std::uint32_t loadAddress;
    std::vector<std::uint8_t> bytes;
    std::uint32_t address = 0;
};

inline Elf elf(const std::vector<std::uint8_t>& program, const std::vector<Segment>& more = {},
               const std::vector<Section>& moreSections = {}) {
    Elf made;
    std::string& b = made.bytes;
    std::vector<Segment> segments{{0, program, 0}};
    segments.insert(segments.end(), more.begin(), more.end());
    b.assign(Elf::header + segments.size() * Elf::programHeader, '\0');
    std::vector<std::size_t> segmentAt;
    for (const Segment& segment : segments) {
        segmentAt.push_back(b.size());
        b.append(segment.bytes.begin(), segment.bytes.end());
    }

    std::vector<Section> sections{{".text", 1, std::string(program.begin(), program.end()), 0, 0}};
    sections.insert(sections.end(), moreSections.begin(), moreSections.end());
    sections.push_back({".shstrtab", 3, "", 0, 0});
    std::string names(1, '\0');
    std::vector<std::size_t> nameAt;
    for (const Section& s : sections) {
        nameAt.push_back(names.size());
        names += s.name + '\0';
    }
    sections.back().data = names;
    std::vector<std::size_t> dataAt;
    for (std::size_t n = 0; n < sections.size(); ++n) {
        dataAt.push_back(n == 0 ? segmentAt[0] : b.size());
        if (n > 0) {
            b += sections[n].data;
        }
        made.sectionNumber[sections[n].name] = static_cast<int>(n + 1);
    }
    while (b.size() % 4 != 0) {
        b += '\0';
    }
    made.sectionHeaders = b.size();
    b.append((sections.size() + 1) * Elf::sectionHeader, '\0');

    b.replace(0, 4,
              "\x7f"
              "ELF");
    b[4] = 1;           // 32-bit
    b[5] = 1;           // little-endian
    b[6] = 1;           // version
    made.put16(16, 2);  // ET_EXEC
    made.put16(18, 83); // EM_AVR
    made.put32(20, 1);  // version
    made.put32(28, Elf::header);
    made.put32(32, static_cast<std::uint32_t>(made.sectionHeaders));
    made.put32(36, 0x85); // avr5, as avr-gcc marks the ATmega328P's
    made.put16(40, Elf::header);
    made.put16(42, Elf::programHeader);
    made.put16(44, static_cast<unsigned>(segments.size()));
    made.put16(46, Elf::sectionHeader);
    made.put16(48, static_cast<unsigned>(sections.size() + 1));
    made.put16(50, static_cast<unsigned>(sections.size())); // .shstrtab, the last
    for (std::size_t n = 0; n < segments.size(); ++n) {
        const Segment& segment = segments[n];
        const std::size_t at = Elf::header + n * Elf::programHeader;
        made.put32(at, 1); // PT_LOAD
        made.put32(at + 4, static_cast<std::uint32_t>(segmentAt[n]));
        made.put32(at + 8, segment.address != 0 ? segment.address : segment.loadAddress);
        made.put32(at + 12, segment.loadAddress);
        made.put32(at + 16, static_cast<std::uint32_t>(segment.bytes.size()));
        made.put32(at + 20, static_cast<std::uint32_t>(segment.bytes.size()));
        made.put32(at + 24, 5);
        made.put32(at + 28, 2);
    }
    for (std::size_t n = 0; n < sections.size(); ++n) {
        const std::size_t at = made.sectionHeaders + (n + 1) * Elf::sectionHeader;
        made.put32(at, static_cast<std::uint32_t>(nameAt[n]));
        made.put32(at + 4, sections[n].type);
        made.put32(at + 8, n == 0 ? 6 : 0); // .text: allocated, executable
        made.put32(at + 16, static_cast<std::uint32_t>(dataAt[n]));
        made.put32(at + 20, static_cast<std::uint32_t>(sections[n].data.size()));
        made.put32(at + 24, sections[n].link);
        made.put32(at + 36, sections[n].entrySize);
    }
    return made;
}

} // namespace pasteurizer::avr::crafted
