/*
 * Paints a round lamp in its colour or dark grey; setLit() asks for a repaint only when the state
 * changes.
 */
#include "bench/qt/lamp.h"

#include <QPainter>

namespace pasteurizer {

Lamp::Lamp(QColor litColour, QWidget* parent)
    : QWidget(parent)
    , m_litColour(litColour) {
    setFixedSize(sizeHint());
}

void Lamp::setLit(bool lit) {
    if (lit != m_lit) {
        m_lit = lit;
        update();
    }
}

void Lamp::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(m_lit ? m_litColour : darkColour());
    // Inset so the outline is not clipped: 18 by 18 becomes 16 by 16.
    painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
}

} // namespace pasteurizer
