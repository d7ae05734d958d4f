#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The firmware's serial output cut into lines, with no allocation: a line longer than the buffer is
// handed on in pieces.

namespace pasteurizer::avr {

class SerialLines {
public:
    static constexpr std::size_t longest = 256;

    /// Takes one byte the UART sent. Calls `line(text)` for each line it completes: at "\n" (a "\r"
    /// before it is dropped) or when the buffer is full.
    template <typename Line> void put(unsigned char byte, Line&& line) {
        if (byte == '\n') {
            std::size_t length = m_length;
            if (length > 0 && m_text[length - 1] == '\r') {
                --length;
            }
            line(std::string_view(m_text.data(), length));
            m_length = 0;
            return;
        }
        m_text[m_length++] = static_cast<char>(byte);
        if (m_length == longest) {
            line(std::string_view(m_text.data(), m_length));
            m_length = 0;
        }
    }

    /// What has come since the last line; empty when nothing has.
    [[nodiscard]] std::string_view pending() const { return {m_text.data(), m_length}; }

private:
    std::array<char, longest> m_text{};
    std::size_t m_length = 0;
};

/// Counts the watchdog's resets of the MCU: a firmware the watchdog resets again and again never does
/// its work, and the run must say so rather than look on.
class ResetWatch {
public:
    /// This many resets in a row, each within `window` cycles of the one before, is a loop.
    static constexpr int loopResets = 3;

    /// A reset at `cycle`; true when it makes a loop.
    bool reset(unsigned long long cycle, unsigned long long window) {
        m_count = m_count > 0 && cycle - m_last <= window ? m_count + 1 : 1;
        m_last = cycle;
        return m_count >= loopResets;
    }
    [[nodiscard]] int count() const { return m_count; }

private:
    unsigned long long m_last = 0;
    int m_count = 0;
};

} // namespace pasteurizer::avr
