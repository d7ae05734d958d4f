#pragma once

#include <cstdint>

namespace pasteurizer {

/// Numbers from the plant for an HMI or a grading script beside the controller. Read only.
class PlantReadings {
public:
    /// All three at one moment.
    struct Values {
        std::int32_t level = 0;
        std::int32_t temperature = 0;
        std::int32_t pasteurizingSeconds = 0;
    };

    virtual ~PlantReadings() = default;

    /// All three, taken together: readings kept for another thread give them from one moment.
    [[nodiscard]] virtual Values values() const { return {level(), temperature(), pasteurizingSeconds()}; }

    /// The level in steps, 0 (empty) to 21 (`i_fill`).
    [[nodiscard]] virtual std::int32_t level() const = 0;
    /// The temperature in whole degrees Fahrenheit, as the window shows it.
    [[nodiscard]] virtual std::int32_t temperature() const = 0;
    /// The pasteurizing seconds, as the window shows them.
    [[nodiscard]] virtual std::int32_t pasteurizingSeconds() const = 0;
};

} // namespace pasteurizer
