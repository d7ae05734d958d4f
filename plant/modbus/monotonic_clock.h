#pragma once

#include <chrono>

namespace pasteurizer::modbus {

/// A clock that never jumps: the output watchdog measures with it.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;

    /// Now, on a clock that only moves forward.
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const = 0;
};

/// The system's steady clock.
class SteadyClock final : public MonotonicClock {
public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::now();
    }
};

} // namespace pasteurizer::modbus
