#pragma once

#include "window/palette.h"

#include <QPushButton>

namespace pasteurizer::qt {

/// A push button whose face is painted flat in a colour of its own, with a raised edge and the caption
/// centred in the button text colour. (A palette colour alone would give the style's gradient.)
class FaceButton : public QPushButton {
public:
    FaceButton(Colour face, QWidget* parent);
    /// The face takes this colour.
    void setFace(Colour face);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Colour m_face;
};

} // namespace pasteurizer::qt
