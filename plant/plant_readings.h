#pragma once

#include <cstdint>

namespace pasteurizer {

/// Numbers from the plant for an HMI or a grading script beside the controller. Read only.
class PlantReadings {
public:
    virtual ~PlantReadings() = default;

    /// The level in steps, 0 (empty) to 21 (`i_fill`).
    [[nodiscard]] virtual std::int32_t level() const = 0;
    /// The temperature in whole degrees Fahrenheit, as the window shows it.
    [[nodiscard]] virtual std::int32_t temperature() const = 0;
    /// The pasteurizing seconds, as the window shows them.
    [[nodiscard]] virtual std::int32_t pasteurizingSeconds() const = 0;
};

} // namespace pasteurizer
