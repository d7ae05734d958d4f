#include "window/qt/system_colours.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace pasteurizer::qt {
namespace {

// Halfway between two colours.
QColor mix(const QColor& a, const QColor& b) {
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

// The palette role that stands for each system colour index; nullopt where the desktop palette has no
// such role (title bars) and a colour is made from other roles instead.
constexpr std::array<std::optional<QPalette::ColorRole>, 31> roles{
    QPalette::Button,          // 0 scroll bar
    QPalette::Dark,            // 1 desktop
    QPalette::Highlight,       // 2 active title bar
    std::nullopt,              // 3 inactive title bar: see below
    QPalette::Window,          // 4 menu background
    QPalette::Base,            // 5 window background (the ground of text fields)
    QPalette::Shadow,          // 6 window frame
    QPalette::WindowText,      // 7 menu text
    QPalette::Text,            // 8 window text (text in text fields, outlines of shapes and lines)
    QPalette::Base,            // 9 title bar text: see below
    QPalette::Button,          // 10 active border
    QPalette::Button,          // 11 inactive border
    QPalette::Dark,            // 12 application workspace
    QPalette::Highlight,       // 13 selected items
    QPalette::HighlightedText, // 14 text of selected items
    QPalette::Button,          // 15 button face
    QPalette::Dark,            // 16 button shadow
    std::nullopt,              // 17 grey text: the disabled text colour
    QPalette::ButtonText,      // 18 button text
    std::nullopt,              // 19 inactive title bar text: see below
    QPalette::Light,           // 20 button highlight
    QPalette::Shadow,          // 21 dark 3-D shadow
    QPalette::Midlight,        // 22 light 3-D edge
    QPalette::ToolTipText,     // 23 tooltip text
    QPalette::ToolTipBase,     // 24 tooltip background
    QPalette::Window,          // 25 (unused index)
    QPalette::Link,            // 26 hot-tracked item
    QPalette::Highlight,       // 27 gradient end of the active title bar
    std::nullopt,              // 28 gradient end of the inactive title bar: as 3
    QPalette::Highlight,       // 29 highlighted menu item
    QPalette::Window,          // 30 menu bar
};

// Relative luminance of a colour on the sRGB screen, 0 for black to 1 for white.
double luminance(const QColor& c) {
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

} // namespace

// Index 9, the title bar text, is never text in this window: it is the ground of the small labels of the
// drawing and the face of "Reset Model" and "Audio Test", under text in ButtonText. So it is the field
// colour: white in a light scheme, as on the classic desktop, and dark in a dark one, where the
// highlighted text colour would put the scheme's light button text on a light ground.

QColor systemColour(unsigned index, const QPalette& desktop) {
    if (index < roles.size() && roles[index]) {
        return desktop.color(QPalette::Active, *roles[index]);
    }
    switch (index) {
    case 3:
    case 28:
        // No desktop palette describes an inactive title bar. It is a muted form of the selection colour:
        // halfway between the window colour and the inactive selection colour, which follows a dark
        // scheme and stays apart from both the window background and the fixed colours.
        return mix(desktop.color(QPalette::Inactive, QPalette::Window),
                   desktop.color(QPalette::Inactive, QPalette::Highlight));
    case 17:
        return desktop.color(QPalette::Disabled, QPalette::Text);
    case 19:
        return desktop.color(QPalette::Inactive, QPalette::WindowText);
    default:
        return desktop.color(QPalette::Active, QPalette::Window);
    }
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& text, const QColor& ground) {
    if (contrastRatio(text, ground) >= readableContrast) {
        return text;
    }
    // One of black and white always reaches 4.5:1 (the worst ground, mid grey, still gives 4.6:1).
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    return contrastRatio(black, ground) >= contrastRatio(white, ground) ? black : white;
}

QColor toQColor(Colour colour, const QPalette& desktop) {
    if (colour.isSystem()) {
        return systemColour(colour.systemIndex(), desktop);
    }
    return QColor(static_cast<int>(colour.red()), static_cast<int>(colour.green()),
                  static_cast<int>(colour.blue()));
}

} // namespace pasteurizer::qt
