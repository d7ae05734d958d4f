// pasteurizer-sim: the plant simulator in its operator window, or headless, on the port the command line
// names. The window, the start-up dialog, the speakers and the trend's picture are in the desktop's module
// (app/desktop.cpp), loaded only for a run that needs them.

#include "app/command_line.h"
#include "app/crash_guard.h"
#include "app/desktop.h"
#include "app/headless.h"
#include "app/port_choice.h"
#include "app/silent_sound.h"
#include "app/termination_signals.h"
#include "app/wired_run.h"
#include "grade/class_grading.h"
#include "grade/posix/spawn_pool.h"
#include "run/posix/futex_wakeup.h"
#include "run/posix/posix_thread_setup.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace pasteurizer;

int main(int argc, char* argv[]) {
    termination_signals::block(); // before any device is opened or any thread is made
    crash_guard::install();
    static posix::PosixThreadSetup threads; // every thread of the program gets a signal stack of its own
    useThreadSetup(threads);
    static posix::FutexWakeup wakeups; // the run's thread sleeps between ticks on no lock
    useWakeup(wakeups);
    if (argc > 1 && std::string_view(argv[1]) == "grade") {
        // A class's submissions, each in a run of this same program.
        grade::posix::SpawnPool pool;
        return grade::runGradeCommand(std::vector<std::string>(argv + 2, argv + argc), pool, "/proc/self/exe",
                                      std::cout, std::cerr);
    }
    CommandLine commandLine = readCommandLine(argc, argv);
    if (!commandLine.run) {
        printCommandLineText(commandLine);
        return commandLine.exitStatus;
    }
    if (needsDesktop(commandLine)) {
        const DesktopFrontEnd* desktop = loadDesktop();
        return desktop != nullptr ? desktop->run(argc, argv, commandLine) : startUpFailed;
    }
    // No window, no sound and no display connection: the core application's event loop only.
    PortConnection connection(commandLine.port);
    if (auto prepared = connection.prepare(); !prepared) {
        std::fputs(startUpFailureMessage(prepared.error()).c_str(), stderr);
        return startUpFailed;
    }
    const QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pasteurizer-sim"));
    return runHeadless(commandLine, connection, std::make_unique<SilentSound>());
}
