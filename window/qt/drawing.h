#pragma once

#include "window/qt/layout.h"

#include <QImage>
#include <QLine>
#include <QPalette>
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
};

/// Paints drawn elements, given from back to front, that meet `dirty`; hidden ones are skipped.
void paintDrawing(QPainter& painter, const std::vector<const Item*>& backToFront, const QPalette& desktop,
                  const QImage& picture, const QRect& dirty);

/// The interior of a panel: it paints the panel's ground and its drawn elements, and holds its widgets.
class PanelInterior : public QWidget {
public:
    PanelInterior(const QImage& picture, QWidget* parent);
    /// The panel's drawn elements, back to front.
    std::vector<const Item*> drawing;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage& m_picture;
};

} // namespace pasteurizer::qt
