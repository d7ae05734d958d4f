#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

namespace pasteurizer::qt {

/// Where a side window goes on a screen's free area `free`, beside the operator window's laid-out size
/// `laidOut` (at the free area's top left, as a maximised window sits): in the column to its right,
/// below the side windows already there (`taken`), else in the strip below it, right of those there;
/// an empty rectangle when neither has room for `own`.
QRect besideTheOperatorWindow(const QRect& free, QSize laidOut, QSize own, const std::vector<QRect>& taken);

/// Places the operator window's side windows (the checks, the trend, the fault panel) beside it, each
/// beside those placed before, so that none covers the plant's drawing when the screen has room. A side
/// window too large for the room left is made smaller when it can be; where there is no room it goes to
/// the screen's right edge, never over the window's top left.
class SideWindows {
public:
    /// Beside `operatorWindow`, whose laid-out size is `laidOut` (a maximised window covers the screen).
    SideWindows(const QWidget& operatorWindow, QSize laidOut);

    /// Moves `side` to its place; a window already shown keeps where it was put.
    void place(QWidget& side);
    /// Counts `side` (placed by itself, as the virtual controller's window is) as taking its place.
    void taken(QWidget& side) { m_placed.emplace_back(&side); }

private:
    const QWidget& m_operatorWindow;
    QSize m_laidOut;
    std::vector<QPointer<QWidget>> m_placed;
};

} // namespace pasteurizer::qt
