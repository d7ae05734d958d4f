#include "window/qt/run_window.h"

#include "window/qt/fonts.h"
#include "window/qt/form1.h"

#include <QApplication>

namespace pasteurizer::qt {

int runOperatorWindow(PortDriver& driver, Sound& sound, const Clock& clock) {
    installFontSubstitutes();
    Form1 form(driver, sound, clock);
    if (form.load() != Form1::LoadResult::Ready) {
        return form.exitStatus();
    }
    form.showMaximized();
    const int status = QApplication::exec();
    return form.exitStatus() != 0 ? form.exitStatus() : status;
}

} // namespace pasteurizer::qt
