#pragma once

#include <QString>

namespace pasteurizer::qt {

/// What the user chose after the program could not start on the port asked for.
enum class StartUpChoice { VirtualBench, ModbusServer, Quit };

/// Shows why the start-up failed and how to fix it (the same words as on standard error), with buttons
/// to start on the virtual bench or as a Modbus server instead, or to quit. Blocks until one is chosen;
/// closing the dialog quits.
StartUpChoice askAfterStartUpFailure(const QString& message);

/// True when a person can see a dialog: the program runs in a desktop session (X11 or Wayland) on a
/// platform that shows windows.
bool displayIsShown();

} // namespace pasteurizer::qt
