#pragma once

#include <cstdint>
#include <string>

namespace pasteurizer {

/// A colour as the window takes it: either a fixed colour 0x00BBGGRR (red in the low byte) or the
/// desktop's system colour with index nn, written 0x800000nn, which follows the user's colour scheme.
struct Colour {
    std::uint32_t value = 0;

    [[nodiscard]] constexpr bool isSystem() const { return (value & 0x80000000U) != 0; }
    /// The system colour index (only for a system colour).
    [[nodiscard]] constexpr unsigned systemIndex() const { return value & 0xFFU; }
    [[nodiscard]] constexpr unsigned red() const { return value & 0xFFU; }
    [[nodiscard]] constexpr unsigned green() const { return (value >> 8U) & 0xFFU; }
    [[nodiscard]] constexpr unsigned blue() const { return (value >> 16U) & 0xFFU; }

    friend constexpr bool operator==(Colour, Colour) = default;
};

/// A fixed colour from its red, green and blue parts.
constexpr Colour rgb(unsigned r, unsigned g, unsigned b) {
    return Colour{(r & 0xFFU) | ((g & 0xFFU) << 8U) | ((b & 0xFFU) << 16U)};
}

/// A desktop system colour by its index.
constexpr Colour systemColour(unsigned index) {
    return Colour{0x80000000U | (index & 0xFFU)};
}

namespace colour {

inline constexpr Colour red = rgb(255, 0, 0);
inline constexpr Colour green = rgb(0, 255, 0);
inline constexpr Colour yellow = rgb(255, 255, 0);
inline constexpr Colour cyan = rgb(0, 255, 255);
inline constexpr Colour white = rgb(255, 255, 255);
inline constexpr Colour black = rgb(0, 0, 0);
inline constexpr Colour orange = rgb(255, 128, 0);
inline constexpr Colour darkGreen = rgb(0, 192, 0);
inline constexpr Colour grey = rgb(128, 128, 128);
inline constexpr Colour darkBlue = rgb(0, 0, 192);
inline constexpr Colour lightGrey = rgb(224, 224, 224);

inline constexpr Colour InactiveCaption = systemColour(3);  // title bar of an inactive window
inline constexpr Colour MenuBackground = systemColour(4);   // menu background
inline constexpr Colour WindowBackground = systemColour(5); // window background
inline constexpr Colour MenuText = systemColour(7);         // menu text
inline constexpr Colour WindowText = systemColour(8);       // window text; outlines of shapes and lines
inline constexpr Colour CaptionText = systemColour(9);      // text in title bars
inline constexpr Colour HighlightText = systemColour(14);   // text of selected items
inline constexpr Colour ButtonFace = systemColour(15);      // face of push buttons and panels
inline constexpr Colour ButtonText = systemColour(18);      // text on push buttons

} // namespace colour

/// The palette name of a colour ("red", "WindowBackground"), or its value in hex when it has none.
std::string colourName(Colour c);

} // namespace pasteurizer
