#pragma once

#include "window/qt/layout.h"

#include <QFont>

namespace pasteurizer::qt {

/// Where the desktop lacks a family that the window names, lets Qt's font matching use a stand-in of the
/// same widths: Liberation Serif for Times New Roman, Liberation Sans for MS Sans Serif (both found
/// through fontconfig by family name). Call once, after the application object exists.
void installFontSubstitutes();

/// The font for a font of the layout: family, size in points (mapped to pixels by the screen's logical dpi)
/// and weight.
QFont makeFont(const FontChoice& choice);

} // namespace pasteurizer::qt
