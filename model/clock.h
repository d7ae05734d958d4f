#pragma once

namespace pasteurizer {

/// The system clock as the pasteurizing clock reads it.
class Clock {
public:
    virtual ~Clock() = default;

    /// Seconds since local midnight, 0 to just under 86400.
    [[nodiscard]] virtual float secondsSinceMidnight() const = 0;
};

} // namespace pasteurizer
