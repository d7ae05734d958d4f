#pragma once

#include <QString>

namespace pasteurizer::qt {

/// What the user chose after the program could not start on the port asked for.
enum class StartUpChoice { VirtualBench, ModbusServer, Firmware, Quit };

/// The choice, and for Firmware the file chosen (empty when the chooser was closed without one).
struct StartUpAnswer {
    StartUpChoice choice = StartUpChoice::Quit;
    QString firmware;
};

/// Shows why the start-up failed and how to fix it (the same words as on standard error), with buttons
/// to start on the virtual bench or as a Modbus server instead, or to quit. For a port that runs a
/// board's firmware (`firmwareFiles` not empty: the file chooser's filter, such as "Firmware (*.hex
/// *.elf)") it also offers "Choose firmware…", which asks for another file, starting in the folder of
/// `firmware`, the file that failed. Blocks until one is chosen; closing the dialog quits.
StartUpAnswer askAfterStartUpFailure(const QString& message, const QString& firmwareFiles = {},
                                     const QString& firmware = {});

/// True when a person can see a dialog: the program runs in a desktop session (X11 or Wayland) on a
/// platform that shows windows.
bool displayIsShown();

} // namespace pasteurizer::qt
