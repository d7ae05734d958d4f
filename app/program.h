#pragma once

#include "app/command_line.h"
#include "app/port_choice.h"
#include "app/wired_run.h"

#include <string>

namespace pasteurizer {

/// The program's run with its operator window, wired as the command line asks, on a prepared
/// connection; needs the QApplication. Returns the program's exit status: 0 when all went well, 1 when
/// the start-up failed (nothing reached the port), 2 after an error that ended the run, 3 when a
/// check failed. When the port
/// driver did not start, `driverFailure` gets the message that says why and how to fix it.
int runWithWindow(const CommandLine& commandLine, PortConnection& connection, std::string& driverFailure);

} // namespace pasteurizer
