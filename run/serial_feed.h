#pragma once

#include "run/run_feed.h"
#include "run/run_observer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pasteurizer {

/// One line of the port's serial line as the run's thread hands it on: its time and its text, cut at
/// `longest` characters (a simulated board's lines come no longer); or one of the port's notes.
struct SerialText {
    static constexpr std::size_t longest = 256;

    RunTime time{};
    std::uint16_t length = 0;
    bool note = false; // the port's note on what the firmware did (RunObserver::portNote), not its text
    std::array<char, longest> text{};

    [[nodiscard]] std::string_view line() const { return {text.data(), length}; }
};

/// The port's serial lines and notes from the run's thread to one reader thread (a window's serial monitor),
/// with no lock and no allocation: the run's thread copies each line into a ring of `capacity` lines and
/// never waits; a line that finds the ring full is dropped and counted.
///
/// An observer of the run: add it before the run's thread starts.
class SerialFeed final : public RunObserver {
public:
    static constexpr std::size_t capacity = 256;

    /// The run's thread.
    void serialLine(RunTime time, std::string_view line) override { push(time, line, false); }
    /// The run's thread.
    void portNote(RunTime time, std::string_view note) override { push(time, note, true); }

    /// Takes the oldest line that waits into `line`; false when none does. The reader's thread.
    bool next(SerialText& line) { return m_lines.pop(line); }
    /// Lines dropped so far because the reader fell behind. Any thread.
    [[nodiscard]] std::uint64_t dropped() const { return m_lines.dropped(); }

private:
    void push(RunTime time, std::string_view text, bool note) {
        m_record.time = time;
        m_record.note = note;
        m_record.length = static_cast<std::uint16_t>(std::min(text.size(), SerialText::longest));
        std::copy_n(text.data(), m_record.length, m_record.text.data());
        m_lines.push(m_record);
    }

    SerialText m_record; // the run's thread's copy, filled before it is pushed
    EventRing<SerialText, capacity> m_lines;
};

} // namespace pasteurizer
