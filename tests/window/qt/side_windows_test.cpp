// The side windows (checks, trend, fault panel) beside the operator window's laid-out size, each beside
// the ones before, never over the plant's drawing when the screen has room.

#include "window/qt/side_windows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

namespace pasteurizer::testing {
namespace {

using qt::besideTheOperatorWindow;

// The first five rows share one full HD screen, where the operator window leaves a column 1920 -
// 1016 = 904 pixels wide and a strip 1080 - 688 = 392 high. The column is preferred to the strip,
// and an empty rectangle means that neither has room. A 1000 by 640 window fits neither, nor does
// 720 by 360 on the 1280 by 1024 screen, which leaves only 264 and 336. In the last row the free
// area begins at 64, so the column begins at 64 + 1016 = 1080.
TEST(SideWindows, GoRightOfTheOperatorWindowThenBelowItAndNowhereWithoutRoom) {
    const QSize laidOut(1016, 688); // the operator window at 96 dpi
    const QRect fullHd(0, 0, 1920, 1080);
    const struct {
        const char* what;
        QRect free;
        QSize own;
        std::vector<QRect> taken;
        QRect expected;
    } cases[] = {
        {"the first, at the column's top", fullHd, {720, 360}, {}, {1016, 0, 720, 360}},
        {"the next, below it", fullHd, {880, 420}, {{1016, 0, 720, 360}}, {1016, 360, 880, 420}},
        {"the column full: the strip below", fullHd, {600, 300}, {{1016, 0, 904, 1080}}, {0, 688, 600, 300}},
        {"in the strip, right of the one there",
         fullHd,
         {300, 300},
         {{1016, 0, 904, 1080}, {0, 688, 600, 300}},
         {600, 688, 300, 300}},
        {"too large for either", fullHd, {1000, 640}, {}, {}},
        {"a smaller screen", {0, 0, 1280, 1024}, {720, 360}, {}, {}},
        {"a panel at the left of the desktop", {64, 0, 1856, 1080}, {720, 360}, {}, {1080, 0, 720, 360}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(besideTheOperatorWindow(c.free, laidOut, c.own, c.taken), c.expected);
    }
}

TEST(SideWindows, EachGoesBesideTheOnesBeforeAndALargeOneIsMadeToFit) {
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    // Half the screen each way leaves room on the right for both small windows. On an 800 by 800
    // area at the origin, first lands at (400, 0) and second at (400, 200).
    const QSize laidOut(free.width() / 2, free.height() / 2);
    QWidget operatorWindow;
    operatorWindow.resize(laidOut);
    qt::SideWindows sides(operatorWindow, laidOut);
    QWidget first;
    QWidget second;
    QWidget large;
    first.resize(free.width() / 4, free.height() / 4);
    second.resize(free.width() / 4, free.height() / 4);
    large.resize(free.width(), free.height()); // as the trend would be on a small screen
    // The order counts: each call has to allow for the windows placed before it.
    sides.place(first);
    sides.place(second);
    sides.place(large);
    EXPECT_EQ(first.pos(), QPoint(free.left() + laidOut.width(), free.top()));
    EXPECT_EQ(second.pos(), QPoint(free.left() + laidOut.width(), free.top() + free.height() / 4));
    EXPECT_FALSE(large.geometry().intersects(QRect(free.topLeft(), laidOut)))
        << "the operator window's drawing stays clear";
    EXPECT_FALSE(large.geometry().intersects(first.geometry()));
    EXPECT_TRUE(free.contains(large.geometry()));
}

} // namespace
} // namespace pasteurizer::testing
