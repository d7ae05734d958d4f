#include "window/qt/side_windows.h"

#include <QScreen>
#include <algorithm>

namespace pasteurizer::qt {

QRect besideTheOperatorWindow(const QRect& free, QSize laidOut, QSize own, const std::vector<QRect>& taken) {
    // The column right of the operator window, filled from the top.
    const int columnLeft = free.left() + laidOut.width();
    if (free.right() + 1 - columnLeft >= own.width()) {
        int top = free.top();
        for (const QRect& other : taken) {
            if (other.right() >= columnLeft) {
                top = std::max(top, other.bottom() + 1);
            }
        }
        if (top + own.height() <= free.bottom() + 1) {
            return {QPoint(columnLeft, top), own};
        }
    }
    // The strip below it, filled from the left.
    const int stripTop = free.top() + laidOut.height();
    if (free.bottom() + 1 - stripTop >= own.height()) {
        int left = free.left();
        for (const QRect& other : taken) {
            if (other.bottom() >= stripTop && other.right() < columnLeft) {
                left = std::max(left, other.right() + 1);
            }
        }
        if (left + own.width() <= free.right() + 1) {
            return {QPoint(left, stripTop), own};
        }
    }
    return {};
}

SideWindows::SideWindows(const QWidget& operatorWindow, QSize laidOut)
    : m_operatorWindow(operatorWindow)
    , m_laidOut(laidOut) {}

void SideWindows::place(QWidget& side) {
    const QScreen* screen = m_operatorWindow.screen();
    if (screen == nullptr || side.isVisible()) {
        return;
    }
    const QRect free = screen->availableGeometry();
    std::vector<QRect> taken;
    for (const QPointer<QWidget>& other : m_placed) {
        if (other != nullptr && other != &side) {
            taken.push_back(other->frameGeometry());
        }
    }
    m_placed.erase(std::remove(m_placed.begin(), m_placed.end(), nullptr), m_placed.end());
    if (std::find(m_placed.begin(), m_placed.end(), &side) == m_placed.end()) {
        m_placed.emplace_back(&side);
    }
    // The frame the window manager adds, as far as it is known yet.
    const QSize frame = side.frameGeometry().size() - side.geometry().size();
    QSize own = side.size() + frame;
    QRect place = besideTheOperatorWindow(free, m_laidOut, own, taken);
    if (place.isEmpty()) {
        // Smaller, down to what it needs: as large as the room right of or below the operator window.
        const QSize least = side.minimumSizeHint().expandedTo(side.minimumSize()) + frame;
        for (const QSize room : {QSize(free.width() - m_laidOut.width(), free.height()),
                                 QSize(free.width(), free.height() - m_laidOut.height())}) {
            const QSize smaller = own.boundedTo(room);
            if (place.isEmpty() && smaller.width() >= least.width() && smaller.height() >= least.height()) {
                place = besideTheOperatorWindow(free, m_laidOut, smaller, taken);
            }
        }
        if (!place.isEmpty()) {
            side.resize(place.size() - frame);
        }
    }
    if (place.isEmpty()) {
        // No room beside it: the screen's right edge, below the side windows there.
        int top = free.top();
        for (const QRect& other : taken) {
            if (other.right() >= free.right() - own.width()) {
                top = std::max(top, other.top() + 32);
            }
        }
        place = QRect(QPoint(free.right() + 1 - own.width(), std::min(top, free.bottom() + 1 - own.height())),
                      own);
    }
    side.move(place.topLeft());
}

} // namespace pasteurizer::qt
