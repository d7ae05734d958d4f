#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The firmware's serial line, both ways, with no allocation: its output cut into lines (a line longer
// than the buffer is handed on in pieces), and the bytes that wait for its input.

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

/// The bytes sent to the firmware's RX that its UART has not taken yet, oldest first, up to a bound: what
/// does not fit is refused, never overwritten.
class SerialQueue {
public:
    static constexpr std::size_t capacity = 4096;

    /// Appends as much of `text` as fits; how many bytes that was.
    std::size_t push(std::string_view text) {
        std::size_t taken = 0;
        for (const char c : text) {
            if (m_size == capacity) {
                break;
            }
            m_bytes[(m_first + m_size) % capacity] = static_cast<std::uint8_t>(c);
            ++m_size;
            ++taken;
        }
        return taken;
    }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] std::size_t size() const { return m_size; }
    /// Takes the oldest byte; the queue must not be empty.
    std::uint8_t pop() {
        const std::uint8_t byte = m_bytes[m_first];
        m_first = (m_first + 1) % capacity;
        --m_size;
        return byte;
    }

private:
    std::array<std::uint8_t, capacity> m_bytes{};
    std::size_t m_first = 0;
    std::size_t m_size = 0;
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
