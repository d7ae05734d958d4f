#pragma once

// Every element of the operator window with its place, size, text, colours, font and style, as one table
// that the window is built from. Places and sizes are in twips (1/1440 inch).

#include "window/palette.h"

#include <optional>
#include <span>
#include <string_view>

namespace pasteurizer::qt {

enum class Kind : std::uint8_t { Label, TextBox, Button, Shape, Line, Image, Panel };
enum class ShapeForm : std::uint8_t { Rectangle, RoundedRectangle, Circle, Oval };
enum class Outline : std::uint8_t { Solid, None, InsideSolid };
enum class Align : std::uint8_t { Left, Centre };

/// Where an element lies: on the window itself or inside one of the two service panels.
enum class Container : std::uint8_t { Form1, Picture1, Picture1_Archive };

/// A font as the window asks for it; the desktop may stand in another family (see fonts.h).
struct FontChoice {
    std::string_view family;
    double points = 0;
    bool bold = false;

    friend constexpr bool operator==(const FontChoice&, const FontChoice&) = default;
};

/// A box in twips: left and top edge, width and height. For a line: the two end points.
struct Twips {
    int left = 0;
    int top = 0;
    int width = 0;  // for a line: x of the second end point
    int height = 0; // for a line: y of the second end point
};

/// One element of the window.
struct Element {
    std::string_view name;
    Kind kind = Kind::Label;
    Container container = Container::Form1;
    Twips box;
    std::string_view text;
    Colour fore = colour::WindowText;      // text colour, or the outline of shapes and lines
    std::optional<Colour> back;            // background, face or interior; none = transparent/standard
    std::optional<Colour> fill;            // a solid fill over the interior (shapes)
    FontChoice font;                       // empty family: no text
    Align align = Align::Left;             // text boxes, labels
    ShapeForm form = ShapeForm::Rectangle; // shapes
    Outline outline = Outline::Solid;      // shapes
    bool hidden = false;                   // created hidden and never shown
    bool multiLine = false;                // text boxes with several lines
    bool fitted = false;                   // a label sized to its caption: one line, box as wide as it
    std::string_view toolTip;
};

/// The window's caption.
inline constexpr std::string_view formCaption = "Vatrix / Quorvel Project / Tesmar / Spring 2009";
/// The client area as laid out, in twips.
inline constexpr int formWidthTwips = 15240;
inline constexpr int formHeightTwips = 10320;
/// The window's background colour.
inline constexpr Colour formBackground = colour::lightGrey;
/// The font of elements that name none.
inline constexpr FontChoice windowFont{"MS Sans Serif", 12, false};
/// Interval of the scan timer and of the pulse timer, in milliseconds.
inline constexpr int timer1Interval = 60;
inline constexpr int timer2PulseInterval = 500;

/// Every element of the window and of its two panels, the panels included.
std::span<const Element> layoutTable();
/// The element of that name, or nullptr.
const Element* findElement(std::string_view name);
/// The drawn elements (labels, shapes, lines, the image) of a container, from front to back.
std::span<const std::string_view> stackingOrder(Container container);
/// The visible elements of the window that take the keyboard focus, in tab order; the first has the
/// focus when the window opens.
std::span<const std::string_view> tabOrder();
/// True for the kinds that are painted on their container rather than being widgets of their own.
constexpr bool isDrawn(Kind kind) {
    return kind == Kind::Label || kind == Kind::Shape || kind == Kind::Line || kind == Kind::Image;
}

/// Twips to pixels at a given number of logical dots per inch (15 twips a pixel at 96 dpi).
constexpr int toPixels(int twips, double dpi) {
    const double px = twips * dpi / 1440.0;
    return static_cast<int>(px < 0 ? px - 0.5 : px + 0.5);
}

} // namespace pasteurizer::qt
