#pragma once

#include <string_view>

namespace pasteurizer::modbus {

/// Where the server tells the user what happens on the network: where it listens, clients connecting
/// and leaving, refused peers, the watchdog. One line at a time, without the line end.
class LogSink {
public:
    virtual ~LogSink() = default;

    /// Takes one line.
    virtual void line(std::string_view text) = 0;
};

} // namespace pasteurizer::modbus
