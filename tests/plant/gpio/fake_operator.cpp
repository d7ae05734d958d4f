// The operator at the stand-in board: preloaded into the program beside fake_gpiod, it presses the
// window's START button when the stand-in asks, as a person at the bench would click it.

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

extern "C" {

/// Clicks the START button (the push button named "D0") once the window's event loop runs.
__attribute__((visibility("default"))) void fake_operator_press_start(void) {
    QTimer::singleShot(0, [] {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* button = qobject_cast<QAbstractButton*>(widget);
            if (button != nullptr && button->objectName() == QLatin1String("D0")) {
                button->click();
                return;
            }
        }
    });
}

} // extern "C"
