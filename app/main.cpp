// pasteurizer-sim: the plant simulator in its operator window.

#include "app/stand_ins.h"
#include "app/system_clock.h"
#include "window/qt/run_window.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pasteurizer-sim"));
    pasteurizer::UnconnectedPort port;
    pasteurizer::SilentSound sound;
    pasteurizer::SystemClock clock;
    return pasteurizer::qt::runOperatorWindow(port, sound, clock);
}
