#include "plant/avr/firmware_image.h"

#include <cstddef>

namespace pasteurizer::avr {
namespace {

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

} // namespace

ImageKind imageKindOf(std::string_view content) {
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
        for (std::size_t n = 1; n < 9; ++n) {
            if (hexDigit(content[at + n]) < 0) {
                return ImageKind::Neither;
            }
        }
        return ImageKind::IntelHex;
    }
    return ImageKind::Neither;
}

Expected<std::vector<std::uint8_t>> parseIntelHex(std::string_view text, const std::string& path) {
    std::vector<std::uint8_t> image;
    std::uint32_t base = 0;
    bool ended = false;
    std::size_t lineNumber = 0;
    for (std::size_t from = 0; from < text.size();) {
        auto end = text.find('\n', from);
        end = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        ++lineNumber;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        const auto fault = [&](const std::string& what) {
            return Failure::at(path, static_cast<int>(lineNumber), what);
        };
        if (ended) {
            return fault("a record after the end-of-file record");
        }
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
        const std::size_t count = bytes[0];
        if (bytes.size() != count + 5) {
            return fault("the record says " + std::to_string(count) + " data bytes but holds " +
                         std::to_string(bytes.size() - 5));
        }
        unsigned sum = 0;
        for (const std::uint8_t b : bytes) {
            sum += b;
        }
        if ((sum & 0xFFU) != 0) {
            return fault("wrong checksum (the file is damaged)");
        }
        const std::uint32_t address = (std::uint32_t{bytes[1]} << 8) | bytes[2];
        const std::uint8_t type = bytes[3];
        const auto word = [&bytes] { return (std::uint32_t{bytes[4]} << 8) | bytes[5]; };
        switch (type) {
        case 0: {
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
            base = type == 2 ? word() << 4 : word() << 16;
            break;
        case 3:
        case 5:
            break; // a start address: the AVR starts at its reset vector
        default:
            return fault("unknown record type " + std::to_string(type));
        }
    }
    if (image.empty()) {
        return Failure::in(path, "the Intel HEX file holds no program");
    }
    return image;
}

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
    return static_cast<unsigned char>(content[flagsAt]) & architectureMask;
}

} // namespace pasteurizer::avr
