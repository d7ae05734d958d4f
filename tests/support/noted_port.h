#pragma once

#include "plant/port_driver.h"
#include "plant/signal_map.h"
#include "run/run.h"

#include <cstdint>
#include <vector>

namespace pasteurizer::testing {

/// A port that hands every access on to another and notes it at the run's time: each read, and each
/// write of the data register.
class NotedPort : public PortDriver {
public:
    struct Access {
        bool write;
        std::uint8_t value; // the status byte read, or the data byte written
        RunTime time;
        bool operator==(const Access&) const = default;
    };

    explicit NotedPort(PortDriver& port)
        : m_port(port) {}
    Expected<void> start() override { return m_port.start(); }
    void stop() override { m_port.stop(); }
    bool read(std::uint16_t address, std::uint32_t& value) override {
        const bool done = m_port.read(address, value);
        accesses.push_back({false, static_cast<std::uint8_t>(value), now()});
        return done;
    }
    bool write(std::uint16_t address, std::uint32_t value) override {
        const bool done = m_port.write(address, value);
        if (address == static_cast<std::uint16_t>(signal::dataRegister)) {
            accesses.push_back({true, static_cast<std::uint8_t>(value & 0xFFU), now()});
        }
        return done;
    }

    std::vector<Access> accesses;
    /// The run whose clock times the accesses; none: they are noted at 0.
    const Run* run = nullptr;

private:
    [[nodiscard]] RunTime now() const { return run == nullptr ? RunTime{0} : run->now(); }

    PortDriver& m_port;
};

} // namespace pasteurizer::testing
