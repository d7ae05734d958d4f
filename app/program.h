#pragma once

#include "app/command_line.h"
#include "app/port_choice.h"

namespace pasteurizer {

/// The program's run with its operator window, wired as the command line asks, on a prepared
/// connection; needs the QApplication. Returns the program's exit status: 0 when all went well, 1 when
/// the start-up failed (nothing reached the port), 2 after an error that ended the run.
int runWithWindow(const CommandLine& commandLine, PortConnection& connection);

} // namespace pasteurizer
