#pragma once

#include "plant/output_image.h"
#include "plant/signal_map.h"
#include "window/indicators.h"
#include "window/palette.h"

#include <cstdint>

namespace pasteurizer {

/// The two hidden service panels' toggles of D1..D5 and their modes. They reach the plant through the
/// line-state flags they toggle and the output image.
struct ServicePanels {
    std::int16_t& state_D1;
    std::int16_t& state_D2;
    std::int16_t& state_D3;
    std::int16_t& state_D4;
    std::int16_t& state_D5;
    OutputImage& image;
    Indicators& window;

    /// "I:0/1 (D1)": toggles input D1 ("PB#2") from its line-state flag; its box shows the new state.
    void D1_Click();
    /// "I:0/2 (D2): Temperature": toggles the temperature-limit input D2 by hand.
    void D2_Click();
    /// "I:0/3 (D3): Level": toggles the level-sensor input D3 by hand.
    void D3_Click();
    /// "I:0/4 (D4)": toggles input D4, which the level phase also takes as the serve request.
    void D4_Click();
    /// "I:0/5 (D5)": toggles input D5 ("Cold Temp Limit").
    void D5_Click();
    /// "AUTO" on the archive panel: its lamp green, MANUAL's black, the square Shape1 emptied.
    void cmd_AUTO_Click();
    /// "MANUAL" on the archive panel: its lamp yellow, AUTO's black.
    void cmd_MANUAL_Click();

private:
    void toggleInput(std::int16_t& flag, Indicator indicator, Colour onColour, signal::DataLine line);
};

} // namespace pasteurizer
