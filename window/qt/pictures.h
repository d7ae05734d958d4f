#pragma once

#include <QImage>

namespace pasteurizer::qt {

/// The photograph of a full beer mug under the serving tube, 279 x 374 pixels, drawn by code.
QImage beerMugPicture();

/// The 16 x 16 glyph of the window background (a small glass of beer); also the window's icon.
QImage backgroundGlyph();

} // namespace pasteurizer::qt
