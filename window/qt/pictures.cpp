/*
 * Paints two pictures in code, with no image files to load. The mug is built in layers, back to
 * front, on one painter, so the order of the draw calls decides what covers what. One outline of
 * the glass serves as its fill, as the clip for the beer and as the final contour. Positions are
 * fixed pixels of the 279 x 374 image, so a change to the glass has to be carried into the beer,
 * foam and highlights by hand. The small glyph comes from a table of characters instead.
 */
#include "window/qt/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdint>

namespace pasteurizer::qt {
namespace {

// A small fixed pseudo-random sequence, so that the picture is the same on every run.
class Dice {
public:
    int roll(int below) {
        // Unsigned arithmetic wraps at 32 bits by definition; a signed state would overflow.
        m_state = m_state * 1103515245U + 12345U;
        // Takes the upper 16 bits, since the low bits of such a generator repeat after short
        // periods. The result is 0 to below - 1, and `below` must be positive. The first roll(140)
        // takes 11581 from the state and gives 101.
        return static_cast<int>((m_state >> 16U) % static_cast<std::uint32_t>(below));
    }

private:
    std::uint32_t m_state = 2009;
};

void drawBackdrop(QPainter& p, const QRectF& all) {
    QLinearGradient wall(all.topLeft(), all.bottomLeft());
    wall.setColorAt(0.0, QColor(92, 58, 34));
    // The gradient ends at 0.8 of the height, about y = 299; from there to the counter the wall
    // keeps this last colour.
    wall.setColorAt(0.8, QColor(150, 104, 62));
    p.fillRect(all, wall);
    // The bar counter the mug stands on.
    const QRectF counter(0, 318, all.width(), all.height() - 318);
    QLinearGradient wood(counter.topLeft(), counter.bottomLeft());
    wood.setColorAt(0.0, QColor(122, 74, 38));
    wood.setColorAt(1.0, QColor(70, 40, 20));
    p.fillRect(counter, wood);
    p.setPen(QPen(QColor(60, 34, 16), 2));
    p.drawLine(QPointF(0, 318), QPointF(all.width(), 318));
}

// Runs clockwise from the rim's left end: 168 pixels wide at the top, 148 at the base, with bottom
// corners rounded over 10 pixels. The base at y = 340 lies below the counter's edge at 318, so the
// mug stands on the wood.
QPainterPath mugBody() {
    // A slightly tapered glass, wider at the rim.
    QPainterPath body;
    body.moveTo(38, 92);
    body.lineTo(206, 92);
    body.lineTo(196, 330);
    body.quadTo(196, 340, 186, 340);
    body.lineTo(58, 340);
    body.quadTo(48, 340, 48, 330);
    body.closeSubpath();
    return body;
}

void drawHandle(QPainter& p) {
    QPainterPath handle;
    handle.addRoundedRect(QRectF(178, 140, 84, 150), 38, 38);
    QPainterPath hole;
    hole.addRoundedRect(QRectF(200, 164, 40, 102), 20, 20);
    p.setPen(QPen(QColor(235, 235, 225, 200), 2));
    p.setBrush(QColor(214, 220, 222, 170));
    // Subtracting the hole leaves a ring, through which the backdrop stays visible.
    p.drawPath(handle.subtracted(hole));
}

void drawBeer(QPainter& p, const QPainterPath& body) {
    p.save();
    // The fills below are plain rectangles wider than the glass; the clip cuts them to its tapered
    // sides. It has to be undone by restore(), or the foam rising above the rim would be cut off
    // too.
    p.setClipPath(body);
    QLinearGradient beer(QPointF(40, 0), QPointF(206, 0));
    beer.setColorAt(0.0, QColor(196, 110, 12));
    beer.setColorAt(0.35, QColor(250, 184, 36));
    beer.setColorAt(0.6, QColor(255, 204, 70));
    beer.setColorAt(1.0, QColor(186, 98, 10));
    p.fillRect(QRectF(30, 108, 190, 240), beer);
    // Rising bubbles.
    Dice dice;
    p.setPen(Qt::NoPen);
    for (int n = 0; n < 70; ++n) {
        // Each roll advances the sequence, so reordering these calls changes the picture. Here x
        // runs from 52 to 191, y from 118 to 332 and r from 0.8 to 2.7.
        const double x = 52 + dice.roll(140);
        const double y = 118 + dice.roll(215);
        const double r = 0.8 + dice.roll(20) / 10.0;
        p.setBrush(QColor(255, 240, 190, 150 + dice.roll(100)));
        p.drawEllipse(QPointF(x, y), r, r);
    }
    // The glass's thick bottom.
    p.fillRect(QRectF(30, 322, 190, 20), QColor(236, 170, 60, 200));
    p.restore();
}

void drawFoam(QPainter& p) {
    p.setPen(Qt::NoPen);
    const struct {
        double x, y, r;
    } blobs[] = {{52, 96, 22},  {80, 84, 27},  {112, 78, 30},  {146, 82, 28},  {178, 88, 25}, {200, 100, 16},
                 {66, 110, 18}, {98, 106, 22}, {132, 104, 24}, {166, 108, 20}, {42, 112, 10}};
    for (const auto& b : blobs) {
        // The bright centre sits a third of the radius up and to the left, as if lit from there:
        // the blob at (112, 78) with radius 30 is brightest at (102, 68).
        QRadialGradient g(QPointF(b.x - b.r / 3, b.y - b.r / 3), b.r * 1.3);
        g.setColorAt(0.0, QColor(255, 255, 252));
        g.setColorAt(1.0, QColor(228, 222, 205));
        p.setBrush(g);
        p.drawEllipse(QPointF(b.x, b.y), b.r, b.r);
    }
    // Foam running down over the rim.
    QPainterPath drip;
    // Starts inside the blob at (178, 88), so the drip seems to grow out of the foam.
    drip.moveTo(186, 100);
    drip.cubicTo(194, 120, 204, 140, 198, 156);
    drip.cubicTo(192, 168, 184, 150, 184, 126);
    drip.closeSubpath();
    p.setBrush(QColor(246, 242, 230));
    p.drawPath(drip);
}

void drawGlass(QPainter& p, const QPainterPath& body) {
    // Without this the brush left by the foam would fill the outline and hide the beer.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(245, 245, 240, 220), 3));
    p.drawPath(body);
    // Highlights on the glass.
    p.setPen(QPen(QColor(255, 255, 255, 150), 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(62, 128), QPointF(68, 312));
    p.setPen(QPen(QColor(255, 255, 255, 90), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(80, 128), QPointF(84, 300));
}

} // namespace

QImage beerMugPicture() {
    QImage image(279, 374, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Must come first: a new QImage holds undefined pixels, and this covers the whole image.
    drawBackdrop(p, QRectF(image.rect()));
    const QPainterPath body = mugBody();
    // Drawn before the glass, which then overlaps the handle's left side.
    drawHandle(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 226, 228, 120));
    p.drawPath(body);
    drawBeer(p, body);
    drawFoam(p);
    drawGlass(p, body);
    return image;
}

QImage backgroundGlyph() {
    // Drawn pixel by pixel: '.' clear, 'o' outline, 'f' foam, 'b' beer, 'l' light beer, 'h' handle.
    static const char* const rows[16] = {
        "................", "....ff.ff.......", "..ffffffff......", ".offffffffo.....",
        ".oblllbbbbohh...", ".obllbbbbbo..h..", ".obllbbbbbo..h..", ".oblbbbbbbo..h..",
        ".oblbbbbbbo..h..", ".oblbbbbbbo..h..", ".oblbbbbbbohh...", ".obbbbbbbbo.....",
        ".obbbbbbbbo.....", ".oooooooooo.....", "................", "................",
    };
    QImage glyph(16, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Stays fully transparent for '.', and is still written, because the new image's
            // pixels are undefined until set.
            QColor c(0, 0, 0, 0);
            switch (rows[y][x]) {
            case 'o':
                c = QColor(96, 56, 20);
                break;
            case 'f':
                c = QColor(255, 255, 250);
                break;
            case 'b':
                c = QColor(232, 150, 20);
                break;
            case 'l':
                c = QColor(255, 210, 90);
                break;
            case 'h':
                c = QColor(120, 120, 120);
                break;
            default:
                break;
            }
            glyph.setPixelColor(x, y, c);
        }
    }
    return glyph;
}

} // namespace pasteurizer::qt
