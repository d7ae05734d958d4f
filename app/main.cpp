// pasteurizer-sim: the plant simulator in its operator window, or headless, on the port the command line
// names.

#include "app/command_line.h"
#include "app/crash_guard.h"
#include "app/display_check.h"
#include "app/headless.h"
#include "app/port_choice.h"
#include "app/program.h"
#include "app/termination_signals.h"
#include "grade/class_grading.h"
#include "grade/posix/spawn_pool.h"
#include "run/posix/futex_wakeup.h"
#include "run/posix/posix_thread_setup.h"
#include "window/qt/start_up_dialog.h"

#include <QApplication>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace pasteurizer;

// After a failed start-up: the reason on standard error, and, when a person can see it, a dialog that
// offers the virtual bench or the Modbus server instead, and for a board's firmware another file. False:
// quit. A termination signal (Ctrl+C, a launcher's TERM, a closed terminal's HUP) closes the dialog (or
// its file chooser) and quits: nothing holds the port yet.
bool offerAnotherPort(const std::string& failure, CommandLine& commandLine) {
    std::fputs(failure.c_str(), stderr);
    std::fflush(stderr);
    if (commandLine.noDialog || !qt::displayIsShown()) {
        return false;
    }
    bool signalled = false;
    const TerminationSignalWatch onSignal([&signalled](int /*signal*/) {
        signalled = true;
        QApplication::closeAllWindows();
    });
    const PortKind& kind = commandLine.port.kind();
    for (;;) {
        const qt::StartUpAnswer answer = qt::askAfterStartUpFailure(
            QString::fromStdString(failure), QString::fromStdString(std::string(kind.firmwareFiles)),
            QString::fromStdString(commandLine.portArgument));
        if (signalled) {
            return false;
        }
        switch (answer.choice) {
        case qt::StartUpChoice::VirtualBench:
            commandLine.port = *parsePortChoice("virtual");
            return true;
        case qt::StartUpChoice::ModbusServer:
            commandLine.port = *parsePortChoice("modbus");
            return true;
        case qt::StartUpChoice::Firmware:
            if (answer.firmware.isEmpty()) {
                continue; // the chooser closed without a file: the choices again
            }
            // The same board and options, with the file chosen.
            commandLine.portArgument = answer.firmware.toStdString();
            if (auto read = kind.readArgument(commandLine.portArgument, commandLine.port.anySettings());
                !read) {
                std::fprintf(stderr, "pasteurizer-sim: %s\n", read.error().message().c_str());
                return false;
            }
            return true;
        case qt::StartUpChoice::Quit:
            break;
        }
        return false;
    }
}

// The offscreen platform's notes (no runtime folder, no size hints) mean nothing to a run without a
// window: only critical messages reach standard error, where the run's own problems go.
void keepOnlyCriticalMessages(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

} // namespace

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
    if (commandLine.headless) {
        // No window and no display connection: the core application's event loop only.
        PortConnection connection(commandLine.port);
        if (auto prepared = connection.prepare(); !prepared) {
            std::fputs(startUpFailureMessage(prepared.error()).c_str(), stderr);
            return startUpFailed;
        }
        // The trend's picture is drawn by widgets, on the offscreen platform: still no display connection.
        std::unique_ptr<QCoreApplication> core;
        if (commandLine.trendPicture.empty()) {
            core = std::make_unique<QCoreApplication>(argc, argv);
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            qInstallMessageHandler(keepOnlyCriticalMessages);
            core = std::make_unique<QApplication>(argc, argv);
        }
        QCoreApplication::setApplicationName(QStringLiteral("pasteurizer-sim"));
        return runHeadless(commandLine, connection);
    }
    // Without a display the window toolkit would abort the program with a core dump: say so in one line.
    DisplayCheck display;
    if (!display.problem().empty()) {
        std::fputs(display.problem().c_str(), stderr);
        return startUpFailed;
    }
    std::unique_ptr<QApplication> app;
    for (;;) {
        PortConnection connection(commandLine.port);
        // Direct port access is asked for while the program has one thread, before the toolkit starts.
        auto prepared = connection.prepare();
        if (!app) {
            app = std::make_unique<QApplication>(argc, argv);
            QApplication::setApplicationName(QStringLiteral("pasteurizer-sim"));
            display.release(); // the toolkit has its own connection now
        }
        std::string failure;
        if (prepared) {
            const int status = runWithWindow(commandLine, connection, failure);
            if (failure.empty()) {
                return status;
            }
        } else {
            failure = startUpFailureMessage(prepared.error());
        }
        if (!offerAnotherPort(failure, commandLine)) {
            return startUpFailed;
        }
    }
}
