#pragma once

#include "run/run_observer.h"

#include <cstdio>
#include <string_view>

namespace pasteurizer {

/// The firmware's serial line on standard error, a line at a time: "serial: batch done".
class SerialEcho final : public RunObserver {
public:
    void serialLine(RunTime /*time*/, std::string_view line) override {
        std::fprintf(stderr, "serial: %.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
    }
};

} // namespace pasteurizer
