/*
 * Paints the elements that have no widget of their own: shapes, labels, lines and the image.
 * prepareDrawn must run first, once the item's box is final, because painting uses the font and
 * picture it stores. paintDrawing then walks the items from back to front and hands each one that
 * meets the dirty area to the painter for its kind. A label without a ground first searches the
 * items behind it for the colour its text must stand out from.
 */
#include "window/qt/drawing.h"

#include "window/qt/fonts.h"
#include "window/qt/qt_text.h"
#include "window/qt/system_colours.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTextOption>
#include <algorithm>

namespace pasteurizer::qt {
namespace {

QPen outlinePen(const QPalette& desktop) {
    QPen pen(toQColor(colour::WindowText, desktop));
    pen.setWidth(0); // one pixel, whatever the scale
    return pen;
}

// The box of a circle: the diameter is the shorter side, centred in the element's box.
QRect circleBox(const QRect& r) {
    // A box 30 wide and 20 high at left 10 gives d = 20 and a circle starting at left 15, with the
    // top unchanged.
    const int d = std::min(r.width(), r.height());
    return {r.left() + (r.width() - d) / 2, r.top() + (r.height() - d) / 2, d, d};
}

void paintShape(QPainter& p, const Item& item, const QPalette& desktop) {
    const Element& e = *item.element;
    // The solid fill lies over the interior and hides it.
    const std::optional<Colour> interior = item.fill ? item.fill : item.back;
    p.setBrush(interior ? QBrush(toQColor(*interior, desktop)) : QBrush(Qt::NoBrush));
    const bool outlined = e.outline != Outline::None;
    // A one-pixel outline lies on the box's own edge pixels, so drawn inside or centred it is the same.
    p.setPen(outlined ? outlinePen(desktop) : QPen(Qt::NoPen));
    const QRect box = e.form == ShapeForm::Circle ? circleBox(item.rect) : item.rect;
    switch (e.form) {
    case ShapeForm::Rectangle:
        if (interior) {
            // fillRect takes no notice of the pen, so the fill covers the whole box whether or not
            // an outline follows.
            p.fillRect(box, p.brush());
        }
        if (outlined) {
            p.setBrush(Qt::NoBrush);
            // With a one-pixel pen drawRect covers one pixel more than the width and height, so a
            // box 10 wide is passed as 9 to keep the outline inside it.
            p.drawRect(box.adjusted(0, 0, -1, -1));
        }
        break;
    case ShapeForm::RoundedRectangle: {
        const double radius = std::min(box.width(), box.height()) / 6.0;
        p.setRenderHint(QPainter::Antialiasing, true);
        // Antialiased strokes are centred on the path; half a pixel inward puts the one-pixel line
        // on the box's edge pixels instead of smearing it over two.
        p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        p.setRenderHint(QPainter::Antialiasing, false);
        break;
    }
    case ShapeForm::Circle:
    case ShapeForm::Oval:
        p.setRenderHint(QPainter::Antialiasing, true);
        // Without an outline there is no stroke to make room for, so the ellipse takes the full
        // box.
        p.drawEllipse(outlined ? QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(box));
        p.setRenderHint(QPainter::Antialiasing, false);
        break;
    }
}

// A label's caption, on its own ground or, when it has none, on `under`: what lies beneath it.
void paintLabel(QPainter& p, const Item& item, const QPalette& desktop, const QColor& under) {
    const Element& e = *item.element;
    // The clip, pen and font set below must not carry over to the items painted next.
    p.save();
    p.setClipRect(item.rect);
    QColor ground = under;
    if (item.back) {
        ground = toQColor(*item.back, desktop);
        p.fillRect(item.rect, ground);
    }
    // The text colour is chosen against the ground really in use, the label's own or the one found
    // beneath it.
    p.setPen(readableOn(toQColor(e.fore, desktop), ground));
    p.setFont(item.font);
    const Qt::Alignment align = (e.align == Align::Centre ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop;
    QTextOption option(align);
    // Form1 has already widened a fitted label to its caption on one line, so wrapping is left to
    // the others.
    option.setWrapMode(e.fitted ? QTextOption::NoWrap : QTextOption::WordWrap);
    p.drawText(QRectF(item.rect), qs(e.text), option);
    p.restore();
}

// The colour an opaque drawn element shows at a point, if it covers that point.
std::optional<QColor> opaqueColourAt(const Item& item, const QPoint& at, const QPalette& desktop) {
    if (item.element->hidden || !item.rect.contains(at)) {
        return std::nullopt;
    }
    switch (item.element->kind) {
    case Kind::Shape: {
        const std::optional<Colour> interior = item.fill ? item.fill : item.back;
        return interior ? std::optional(toQColor(*interior, desktop)) : std::nullopt;
    }
    case Kind::Label:
        return item.back ? std::optional(toQColor(*item.back, desktop)) : std::nullopt;
    case Kind::Image:
        // The picture was stretched to the size of rect, so subtracting the corner turns a
        // container point into a picture pixel.
        return item.picture.toImage().pixelColor(at - item.rect.topLeft());
    default:
        return std::nullopt;
    }
}

// What lies beneath the element at `index` at its centre: the nearest opaque element behind it, or the
// container's own ground.
QColor groundUnder(const std::vector<const Item*>& backToFront, std::size_t index, const QPalette& desktop,
                   const QColor& containerGround) {
    const QPoint centre = backToFront[index]->rect.center();
    // The test comes before the decrement, so index 3 visits 2, 1, 0 and index 0 visits nothing,
    // without the unsigned counter wrapping inside the loop.
    for (std::size_t n = index; n-- > 0;) {
        if (const auto colour = opaqueColourAt(*backToFront[n], centre, desktop)) {
            return *colour;
        }
    }
    return containerGround;
}

void paintItem(QPainter& p, const Item& item, const QPalette& desktop, const QColor& under) {
    switch (item.element->kind) {
    case Kind::Shape:
        paintShape(p, item, desktop);
        break;
    case Kind::Label:
        paintLabel(p, item, desktop, under);
        break;
    case Kind::Line:
        p.setPen(outlinePen(desktop));
        p.drawLine(item.line);
        break;
    case Kind::Image:
        p.drawPixmap(item.rect.topLeft(), item.picture);
        break;
    default:
        break;
    }
}

QRect bounds(const Item& item) {
    if (item.element->kind == Kind::Line) {
        // A line's rect is never set, so its box comes from the end points. They may run in either
        // direction, hence normalized; the extra pixel on each side leaves room for the stroke.
        return QRect(item.line.p1(), item.line.p2()).normalized().adjusted(-1, -1, 1, 1);
    }
    return item.rect;
}

} // namespace

void paintDrawing(QPainter& painter, const std::vector<const Item*>& backToFront, const QPalette& desktop,
                  const QRect& dirty, const QColor& ground) {
    // Counted by index because groundUnder needs the item's position to look at those behind it.
    for (std::size_t n = 0; n < backToFront.size(); ++n) {
        const Item& item = *backToFront[n];
        if (item.element->hidden || !bounds(item).intersects(dirty)) {
            continue;
        }
        // The search is made just for labels without a ground, as other kinds ignore the colour
        // and reading an image's pixel converts the whole pixmap.
        const bool seeThroughLabel = item.element->kind == Kind::Label && !item.back;
        paintItem(painter, item, desktop,
                  seeThroughLabel ? groundUnder(backToFront, n, desktop, ground) : ground);
    }
}

// For an image, item.rect must already hold its final size, since the picture is scaled to it
// here; a later resize would need another call.
void prepareDrawn(Item& item, const QImage& picture) {
    const Element& e = *item.element;
    if (e.kind == Kind::Label) {
        item.font = makeFont(e.font.family.empty() ? windowFont : e.font);
    } else if (e.kind == Kind::Image) {
        // Stretched once, smoothly, rather than on every repaint.
        item.picture = QPixmap::fromImage(
            picture.scaled(item.rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
}

PanelInterior::PanelInterior(QWidget* parent)
    : QWidget(parent) {}

// The palette is fetched on every paint, so after a change of desktop scheme an update() is enough
// to recolour the panel's ground and drawn elements.
void PanelInterior::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QPalette desktop = QGuiApplication::palette();
    const QColor ground = toQColor(colour::ButtonFace, desktop);
    p.fillRect(event->rect(), ground);
    paintDrawing(p, drawing, desktop, event->rect(), ground);
}

} // namespace pasteurizer::qt
