#pragma once

#include "app/command_line.h"
#include "app/port_choice.h"
#include "sound/sound.h"

#include <functional>
#include <memory>

namespace pasteurizer {

class WiredRun;

/// The program's run without a window or a display connection, wired as the command line asks (the
/// instructor's faults, the recording, the checks: the same wiring as the window's), on a prepared
/// connection; needs a QCoreApplication (the Modbus server's sockets and the termination
/// signals are watched on its event loop). START is pressed at the planned times; the run ends at
/// --until, at --max-run, on an error, or on a termination signal, and always shuts down. Returns the
/// exit status: 0, 1 (start-up failed), 2 (an error ended the run), 3 (a check failed), 4 (--max-run
/// reached) or 5 (the recording or the report lost). The cues go to `sound`; `afterTheRun`, when given,
/// follows the run's end (the trend's picture, which needs the desktop).
int runHeadless(const CommandLine& commandLine, PortConnection& connection, std::unique_ptr<Sound> sound,
                const std::function<void(WiredRun&)>& afterTheRun = {});

} // namespace pasteurizer
