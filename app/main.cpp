// pasteurizer-sim: the plant simulator in its operator window.

#include "app/stand_ins.h"
#include "app/system_clock.h"
#include "window/qt/run_window.h"
#ifdef PASTEURIZER_HAVE_SOUND
#include "sound/sdl/sdl_sound.h"
#endif

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pasteurizer-sim"));
    pasteurizer::UnconnectedPort port;
#ifdef PASTEURIZER_HAVE_SOUND
    pasteurizer::SdlSound sound; // the speakers; the sound files lie beside the program (docs/sound.md)
#else
    pasteurizer::SilentSound sound;
#endif
    pasteurizer::SystemClock clock;
    return pasteurizer::qt::runOperatorWindow(port, sound, clock);
}
