#pragma once

#include "plant/modbus/log_sink.h"

#include <cstdio>
#include <string_view>

namespace pasteurizer {

/// The server's lines on standard error, each after the program's name: "pasteurizer-sim: listening on
/// 127.0.0.1:1502".
class StderrLog final : public modbus::LogSink {
public:
    void line(std::string_view text) override {
        std::fprintf(stderr, "pasteurizer-sim: %.*s\n", static_cast<int>(text.size()), text.data());
        std::fflush(stderr);
    }
};

} // namespace pasteurizer
