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

} // namespace pasteurizer::qt
