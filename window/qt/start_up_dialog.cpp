#include "window/qt/start_up_dialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace pasteurizer::qt {

StartUpChoice askAfterStartUpFailure(const QString& message) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Pasteurizer Simulator"),
                    QStringLiteral("The simulator could not start on the port it was asked for."));
    box.setObjectName(QStringLiteral("startUpFailure"));
    box.setInformativeText(message.trimmed());
    QPushButton* bench = box.addButton(QStringLiteral("Start the virtual bench"), QMessageBox::AcceptRole);
    bench->setObjectName(QStringLiteral("startVirtualBench"));
    QPushButton* modbus = box.addButton(QStringLiteral("Start the Modbus server"), QMessageBox::AcceptRole);
    modbus->setObjectName(QStringLiteral("startModbusServer"));
    QPushButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
    quit->setObjectName(QStringLiteral("quit"));
    box.setDefaultButton(bench);
    box.setEscapeButton(quit);
    box.exec();
    if (box.clickedButton() == bench) {
        return StartUpChoice::VirtualBench;
    }
    if (box.clickedButton() == modbus) {
        return StartUpChoice::ModbusServer;
    }
    return StartUpChoice::Quit;
}

bool displayIsShown() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal") || platform.startsWith("vnc")) {
        return false;
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace pasteurizer::qt
