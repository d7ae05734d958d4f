#pragma once

#include "window/indicators.h"

#include <array>
#include <cstddef>

namespace pasteurizer {

/// The logic's one set of indicators, handed on to every display of the run in the order they were
/// added: the window, the Modbus readings, the recorder, the checks.
class IndicatorFanOut final : public Indicators {
public:
    /// The most displays a run has.
    static constexpr std::size_t capacity = 8;

    /// Adds a display, which must outlive the fan-out. False when it is full.
    bool add(Indicators& display);
    /// Takes a display away; harmless when it is not there.
    void remove(Indicators& display);

    void setText(Indicator id, std::string_view text) override;
    void setBackColor(Indicator id, Colour colour) override;
    void setFillColor(Indicator id, Colour colour) override;

private:
    std::array<Indicators*, capacity> m_displays{};
    std::size_t m_count = 0;
};

} // namespace pasteurizer
