#pragma once

#include "window/palette.h"

#include <QColor>
#include <QPalette>

namespace pasteurizer::qt {

/// The desktop colour that stands for a system colour index (the Windows index: 5 the window
/// background, 8 the window text, 15 the button face, ...), taken from the desktop's palette.
QColor systemColour(unsigned index, const QPalette& desktop);

/// A colour value as the screen shows it: a fixed colour as it is, a system colour from the palette.
QColor toQColor(Colour colour, const QPalette& desktop);

/// The least contrast at which the window's texts read well (the accessibility guidelines' 4.5:1).
inline constexpr double readableContrast = 4.5;

/// The contrast ratio of two colours, from 1 (the same) to 21 (black and white), by relative luminance.
double contrastRatio(const QColor& a, const QColor& b);

/// The colour a text is drawn in on a ground: its own colour where it reads well there, otherwise black
/// or white, whichever reads better. A desktop scheme may make a system text colour unreadable on a
/// fixed ground (light text on yellow in a dark scheme); this keeps every text of the window readable.
QColor readableOn(const QColor& text, const QColor& ground);

} // namespace pasteurizer::qt
