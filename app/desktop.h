#pragma once

#include "app/command_line.h"

namespace pasteurizer {

/// The desktop's side of the program, in a module of its own (pasteurizer-sim-desktop.so, app/desktop.cpp)
/// that the program loads only for a run that needs it: the window with its start-up dialog, the speakers,
/// and the trend's picture drawn with widgets. A headless run without --sound or --trend-picture, --help,
/// --version and grading start without the window toolkit's, the display's or the sound's libraries.
struct DesktopFrontEnd {
    /// A run that needs the desktop: with the window (and the start-up dialog after a failed start), or
    /// headless with the speakers or the trend's picture. The program's exit status.
    int (*run)(int argc, char** argv, CommandLine& commandLine);
};

/// True when `commandLine`'s run needs the desktop's module.
[[nodiscard]] bool needsDesktop(const CommandLine& commandLine);

/// The desktop's front end: the module beside the program (a build tree) or in the program's library
/// folder (an installation), loaded once. Null, with the reason on standard error, when it cannot be.
[[nodiscard]] const DesktopFrontEnd* loadDesktop();

} // namespace pasteurizer

/// The module's one entry point, looked up by name.
extern "C" const pasteurizer::DesktopFrontEnd* pasteurizer_desktop_front_end();
