#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Text from outside the program (a simulated board's serial line) as a terminal may show it.

namespace pasteurizer {

/// The most bytes terminalText() writes for one byte of its text.
inline constexpr std::size_t terminalTextGrowth = 4;

/// Writes `text` to `out` so that a terminal shows it and is not steered by it: a control character (below
/// 0x20, DEL, U+0080 to U+009F), a byte that is no part of well-formed UTF-8 and the backslash become
/// "\xHH", as the VCD trace writes them; printable ASCII, the space and other UTF-8 characters stay as
/// they are. `out` must hold terminalTextGrowth bytes for each byte of `text`. Returns how many it wrote.
/// Allocates nothing.
inline std::size_t terminalText(std::string_view text, char* out) {
    constexpr std::string_view hexDigits = "0123456789abcdef";
    std::size_t length = 0;
    const auto escape = [&](unsigned char byte) {
        out[length++] = '\\';
        out[length++] = 'x';
        out[length++] = hexDigits[byte >> 4U];
        out[length++] = hexDigits[byte & 15U];
    };
    const auto at = [&text](std::size_t n) -> unsigned { return static_cast<unsigned char>(text[n]); };
    for (std::size_t n = 0; n < text.size();) {
        const unsigned byte = at(n);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out[length++] = text[n++];
            continue;
        }
        // A UTF-8 sequence: its length and the range of its second byte (no overlong forms, no
        // surrogates, nothing past U+10FFFF, no C1 control from C2 80 to C2 9F).
        std::size_t size = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (byte == 0xC2) {
            size = 2;
            low = 0xA0;
        } else if (byte > 0xC2 && byte <= 0xDF) {
            size = 2;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            size = 3;
            low = byte == 0xE0 ? 0xA0 : 0x80;
            high = byte == 0xED ? 0x9F : 0xBF;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            size = 4;
            low = byte == 0xF0 ? 0x90 : 0x80;
            high = byte == 0xF4 ? 0x8F : 0xBF;
        }
        bool whole = size > 0 && n + size <= text.size() && at(n + 1) >= low && at(n + 1) <= high;
        for (std::size_t k = 2; whole && k < size; ++k) {
            whole = at(n + k) >= 0x80 && at(n + k) <= 0xBF;
        }
        if (!whole) {
            escape(static_cast<unsigned char>(byte));
            ++n;
            continue;
        }
        for (std::size_t k = 0; k < size; ++k) {
            out[length++] = text[n++];
        }
    }
    return length;
}

} // namespace pasteurizer
