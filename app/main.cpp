// pasteurizer-sim: the plant simulator in its operator window, on the port the command line names.

#include "app/command_line.h"
#include "app/port_choice.h"
#include "app/program.h"
#include "app/termination_signals.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    using namespace pasteurizer;
    termination_signals::block(); // before any device is opened or any thread is made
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
    return runWithWindow(commandLine, connection);
}
