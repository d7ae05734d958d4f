// pasteurizer-sim: the plant simulator in its operator window, on the port the command line names.

#include "app/command_line.h"
#include "app/port_choice.h"
#include "app/silent_sound.h"
#include "app/system_clock.h"
#include "window/bench/virtual_controller_window.h"
#include "window/qt/form1.h"
#include "window/qt/run_window.h"
#ifdef PASTEURIZER_HAVE_MODBUS
#include "plant/modbus/window_readings.h"
#endif
#ifdef PASTEURIZER_HAVE_SOUND
#include "sound/sdl/sdl_sound.h"
#endif

#include <QApplication>
#include <cstdio>
#include <memory>

int main(int argc, char* argv[]) {
    using namespace pasteurizer;
    const CommandLine commandLine = readCommandLine(argc, argv);
    if (!commandLine.run) {
        printCommandLineText(commandLine);
        return commandLine.exitStatus;
    }
    PortConnection connection(commandLine.port);
    if (!connection.prepare()) {
        std::fputs(startUpFailureMessage(connection.driver()).c_str(), stderr);
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pasteurizer-sim"));
    std::unique_ptr<VirtualControllerWindow> bench;
    if (VirtualController* controller = connection.virtualController(); controller != nullptr) {
        bench = std::make_unique<VirtualControllerWindow>(*controller);
        bench->placeBesideTheSimulator();
        bench->show();
    }
#ifdef PASTEURIZER_HAVE_SOUND
    SdlSound sound; // the speakers; the sound files lie beside the program (docs/sound.md)
#else
    SilentSound sound;
#endif
    SystemClock clock;
#ifdef PASTEURIZER_HAVE_MODBUS
    // Input registers 1-3 of the Modbus server: the level, and the temperature and the pasteurizing
    // seconds exactly as the window shows them.
    modbus::WindowReadings readings;
    const auto hookReadings = [&readings, &connection](qt::Form1& window) {
        if (modbus::ModbusPortDriver* server = connection.modbusServer(); server != nullptr) {
            window.setObserver(&readings);
            readings.setModel(window.state());
            server->setReadings(&readings);
        }
    };
    const int status = qt::runOperatorWindow(connection.driver(), sound, clock, hookReadings);
    // The server's closed sockets leave their notifiers for deletion by the event loop, which has ended.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
#else
    return qt::runOperatorWindow(connection.driver(), sound, clock);
#endif
}
