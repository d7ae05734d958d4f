#pragma once

#include "window/qt/layout.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLine>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QWidget>
#include <optional>
#include <vector>

class QPainter;

namespace pasteurizer::qt {

/// One element of the window as built: its place in pixels, its current colours and, for text boxes,
/// buttons and panels, its widget.
struct Item {
    const Element* element = nullptr;
    QRect rect;                 // in the container's pixels
    QLine line;                 // lines only
    std::optional<Colour> back; // current background, face or interior (none: transparent / standard)
    std::optional<Colour> fill; // current solid fill of a shape
    QWidget* widget = nullptr;  // text boxes, buttons, panels
    QWidget* surface = nullptr; // the widget that paints a drawn element
    QColor shownBase;           // text boxes: the ground and text colours last given to the widget
    QColor shownText;
    QFont font;      // labels: the caption's font, looked up once
    QPixmap picture; // the image: the picture already stretched to its box
};

/// Paints drawn elements, given from back to front, that meet `dirty`, on a container whose own ground is
/// `ground`; hidden ones are skipped. A caption keeps a readable contrast on whatever lies beneath it.
void paintDrawing(QPainter& painter, const std::vector<const Item*>& backToFront, const QPalette& desktop,
                  const QRect& dirty, const QColor& ground);

/// Readies a drawn element for painting: the font of a label, the stretched picture of an image.
void prepareDrawn(Item& item, const QImage& picture);

/// The interior of a panel: it paints the panel's ground and its drawn elements, and holds its widgets.
class PanelInterior : public QWidget {
public:
    explicit PanelInterior(QWidget* parent);
    /// The panel's drawn elements, back to front.
    std::vector<const Item*> drawing;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pasteurizer::qt
