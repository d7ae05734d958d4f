/*
 * Turns a colour into readable text by a linear search of a fixed table, with the hex value as the
 * fallback.
 */
#include "window/palette.h"

#include <array>
#include <cstdio>
#include <utility>

namespace pasteurizer {

std::string colourName(Colour c) {
    using namespace colour;
    static constexpr std::array<std::pair<Colour, const char*>, 20> names{{
        {red, "red"},
        {green, "green"},
        {yellow, "yellow"},
        {cyan, "cyan"},
        {white, "white"},
        {black, "black"},
        {orange, "orange"},
        {darkGreen, "dark green"},
        {grey, "grey"},
        {darkBlue, "dark blue"},
        {lightGrey, "light grey"},
        {InactiveCaption, "InactiveCaption"},
        {MenuBackground, "MenuBackground"},
        {WindowBackground, "WindowBackground"},
        {MenuText, "MenuText"},
        {WindowText, "WindowText"},
        {CaptionText, "CaptionText"},
        {HighlightText, "HighlightText"},
        {ButtonFace, "ButtonFace"},
        {ButtonText, "ButtonText"},
    }};
    // The raw values are compared, so a system colour matches by its index and not by the colour
    // the desktop gives it.
    for (const auto& [value, name] : names) {
        if (value == c) {
            return name;
        }
    }
    std::array<char, 16> hex{};
    // Ten characters and the terminator fit in 16; rgb(1, 2, 3) gives 0x00030201.
    std::snprintf(hex.data(), hex.size(), "0x%08X", c.value);
    return hex.data();
}

} // namespace pasteurizer
