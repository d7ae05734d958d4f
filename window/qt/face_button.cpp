#include "window/qt/face_button.h"

#include "window/qt/system_colours.h"

#include <QGuiApplication>
#include <QPainter>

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
    p.fillRect(r, toQColor(m_face, desktop));

    // The edge: raised when up (light above and left, dark below and right), sunken while pressed.
    const bool down = isDown() || isChecked();
    const QColor light = desktop.color(QPalette::Light);
    const QColor midlight = desktop.color(QPalette::Midlight);
    const QColor dark = desktop.color(QPalette::Dark);
    const QColor shadow = desktop.color(QPalette::Shadow);
    const auto edge = [&p](QRect box, const QColor& topLeft, const QColor& bottomRight) {
        p.setPen(topLeft);
        p.drawLine(box.topLeft(), box.topRight());
        p.drawLine(box.topLeft(), box.bottomLeft());
        p.setPen(bottomRight);
        p.drawLine(box.bottomLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomRight());
    };
    if (down) {
        edge(r, shadow, shadow);
        edge(r.adjusted(1, 1, -1, -1), dark, dark);
    } else {
        edge(r, light, shadow);
        edge(r.adjusted(1, 1, -1, -1), midlight, dark);
    }

    p.setFont(font());
    p.setPen(toQColor(colour::ButtonText, desktop));
    const QRect captionBox = down ? r.translated(1, 1) : r;
    p.drawText(captionBox, Qt::AlignCenter, text());
    if (hasFocus()) {
        p.setPen(QPen(toQColor(colour::ButtonText, desktop), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(4, 4, -5, -5));
    }
}

} // namespace pasteurizer::qt
