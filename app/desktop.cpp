// The desktop's module: the window with its start-up dialog, the speakers, and a headless run's trend
// picture drawn with widgets. The program loads it only for a run that needs one of them (app/desktop.h);
// everything else it calls is the program's own.

#include "app/desktop.h"

#include "app/display_check.h"
#include "app/headless.h"
#include "app/port_choice.h"
#include "app/program.h"
#include "app/silent_sound.h"
#include "app/sound_device.h"
#include "app/termination_signals.h"
#include "app/wired_run.h"
#include "window/qt/start_up_dialog.h"
#include "window/trend/qt/trend_picture.h"

#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>

namespace pasteurizer {
namespace {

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

// A headless run with the speakers (--sound) or the trend's picture (--trend-picture), which widgets
// draw on the offscreen platform: still no display connection.
int runHeadlessOnTheDesktop(int argc, char** argv, const CommandLine& commandLine) {
    PortConnection connection(commandLine.port);
    if (auto prepared = connection.prepare(); !prepared) {
        std::fputs(startUpFailureMessage(prepared.error()).c_str(), stderr);
        return startUpFailed;
    }
    std::unique_ptr<QCoreApplication> core;
    if (commandLine.trendPicture.empty()) {
        core = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(keepOnlyCriticalMessages);
        core = std::make_unique<QApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("pasteurizer-sim"));
    std::unique_ptr<Sound> sound = commandLine.sound ? makeSoundDevice() : std::make_unique<SilentSound>();
    return runHeadless(commandLine, connection, std::move(sound), [&commandLine](WiredRun& wired) {
        if (commandLine.trendPicture.empty()) {
            return;
        }
        const QString error = qt::writeTrendPicture(wired.run, wired.recorder,
                                                    QString::fromStdString(commandLine.trendPicture));
        if (!error.isEmpty()) {
            printProblem(error.toStdString());
        }
    });
}

// The window run; after a failed start-up, the dialog's choice of another port.
int runTheDesktop(int argc, char** argv, CommandLine& commandLine) {
    if (commandLine.headless) {
        return runHeadlessOnTheDesktop(argc, argv, commandLine);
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

const DesktopFrontEnd frontEnd{runTheDesktop};

} // namespace
} // namespace pasteurizer

const pasteurizer::DesktopFrontEnd* pasteurizer_desktop_front_end() {
    return &pasteurizer::frontEnd;
}
