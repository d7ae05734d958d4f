#include "window/qt/face_button.h"

#include "window/qt/system_colours.h"

#include <QGuiApplication>
#include <QPainter>
#include <qdrawutil.h>

namespace pasteurizer::qt {

FaceButton::FaceButton(Colour face, QWidget* parent)
    : QPushButton(parent)
    , m_face(face) {}

void FaceButton::setFace(Colour face) {
    if (face != m_face) {
        m_face = face;
        update();
    }
}

void FaceButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    const QPalette desktop = QGuiApplication::palette();
    const QRect r = rect();
    const QColor face = toQColor(m_face, desktop);

    // The edge of a classic push button: raised when up (light above and left, dark below and right);
    // while pressed, flat in the shadow and dark colours, the caption a pixel down and right.
    const bool down = isDown() || isChecked();
    if (down) {
        p.fillRect(r, face);
        qDrawPlainRect(&p, r, desktop.color(QPalette::Shadow));
        qDrawPlainRect(&p, r.adjusted(1, 1, -1, -1), desktop.color(QPalette::Dark));
    } else {
        const QBrush fill(face);
        qDrawWinButton(&p, r, desktop, false, &fill);
    }

    const QColor caption = readableOn(toQColor(colour::ButtonText, desktop), face);
    p.setFont(font());
    p.setPen(caption);
    const QRect captionBox = down ? r.translated(1, 1) : r;
    p.drawText(captionBox, Qt::AlignCenter, text());
    if (hasFocus()) {
        p.setPen(QPen(caption, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(4, 4, -5, -5));
    }
}

} // namespace pasteurizer::qt
