#pragma once

#include "run/run_observer.h"
#include "run/terminal_text.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace pasteurizer {

/// The firmware's serial line on standard error, a line at a time: "serial: batch done", its control
/// characters shown, not obeyed ("\x1b[2J"); and the port's notes: "pasteurizer-sim: the firmware drives
/// pin 3, which is not wired ...". On the run's thread, with no allocation.
class SerialEcho final : public RunObserver {
public:
    void serialLine(RunTime /*time*/, std::string_view line) override {
        std::fputs("serial: ", stderr);
        constexpr std::size_t piece = 256;
        std::array<char, piece * terminalTextGrowth> shown{};
        for (std::size_t from = 0; from < line.size(); from += piece) {
            const std::size_t length = terminalText(line.substr(from, piece), shown.data());
            std::fwrite(shown.data(), 1, length, stderr);
        }
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    void portNote(RunTime /*time*/, std::string_view note) override {
        std::fprintf(stderr, "pasteurizer-sim: %.*s\n", static_cast<int>(note.size()), note.data());
        std::fflush(stderr);
    }
};

} // namespace pasteurizer
