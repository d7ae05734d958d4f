#pragma once

#include "window/palette.h"

#include <cstdint>
#include <string_view>

namespace pasteurizer {

/// Every element of the window whose text or colour the logic writes. The level bars L(0)..L(21) and the
/// drops DROP(0)..DROP(2) are consecutive, so L(i) and DROP(j) address them by index.
enum class Indicator : std::uint8_t {
    // main window: the START button and the controller's input lines
    D0,
    Text_D0,
    Text_D2,
    Text_D3,
    // the controller's output lines
    Text_S4,
    Text_S5,
    Text_S6,
    Text_S7,
    // the plant drawing
    Text_VALVE,
    text_PUMP,
    Text_TEMPERATURE,
    Text_elapse,
    VALVE,
    PUMP,
    LED_HEATER,
    LED_HI_LEVEL,
    LED_LO_LEVEL, // hidden
    LED_BOIL,
    LED_FREEZE,
    SERVE_TUBE,
    DROP_0,
    DROP_1,
    DROP_2,
    L_0,
    L_21 = L_0 + 21,
    Shape1,
    // the hidden service panel
    Text_D1,
    Text_D4,
    Text_D5,
    // the hidden archive panel
    txt_midi_file,
    LED_WAVE,
    LED_MIDI,
    LED_SILENCE,
    LED_MANUAL, // hidden
    LED_AUTO,   // hidden
};

inline constexpr int indicatorCount = static_cast<int>(Indicator::LED_AUTO) + 1;
inline constexpr int levelBarCount = 22;
inline constexpr int dropCount = 3;

/// Level bar i, 0 (bottom) to 21 (top).
constexpr Indicator L(int i) {
    return static_cast<Indicator>(static_cast<int>(Indicator::L_0) + i);
}

/// Serving drop j, 0 (top) to 2 (bottom).
constexpr Indicator DROP(int j) {
    return static_cast<Indicator>(static_cast<int>(Indicator::DROP_0) + j);
}

/// The element's name as the window knows it: "Text_D3", "L(7)", "DROP(1)".
std::string_view indicatorName(Indicator id);

/// What the logic can do to the window: three writes, nothing read back.
///
/// A write is stored at once and visible no later than when the handler that made it returns; it raises
/// no event back into the logic. Writing Text leaves the colour as it was, and the reverse. A write to a
/// hidden element is accepted like any other and leaves it hidden.
class Indicators {
public:
    virtual ~Indicators() = default;

    /// Text boxes: show exactly this string, replacing whatever the box showed or the user typed.
    virtual void setText(Indicator id, std::string_view text) = 0;
    /// Text boxes, lamps and the START button: background, lamp interior or button face.
    virtual void setBackColor(Indicator id, Colour colour) = 0;
    /// The filled square Shape1: its interior.
    virtual void setFillColor(Indicator id, Colour colour) = 0;
};

} // namespace pasteurizer
