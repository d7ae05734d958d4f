/*
 * Turns a failed start into the user's next step: a modal message box shows the reason, and the
 * clicked button becomes a StartUpAnswer. The firmware button, and the file chooser behind it, are
 * offered when the caller passes a file filter. Separately, displayIsShown reads the environment
 * to tell whether a box could be seen.
 */
#include "window/qt/start_up_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace pasteurizer::qt {

namespace {

// The file chooser for another firmware file; empty when it was closed without one.
QString chooseFirmware(const QString& filter, const QString& failed) {
    return QFileDialog::getOpenFileName(nullptr, QStringLiteral("Choose firmware"),
                                        QFileInfo(failed).absolutePath(),
                                        filter + QStringLiteral(";;All files (*)"));
}

} // namespace

StartUpAnswer askAfterStartUpFailure(const QString& message, const QString& firmwareFiles,
                                     const QString& firmware) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Pasteurizer Simulator"),
                    QStringLiteral("The simulator could not start on the port it was asked for."));
    box.setObjectName(QStringLiteral("startUpFailure"));
    box.setInformativeText(message.trimmed());
    // Stays null without a filter, so the comparison after the box closes must test it first.
    QPushButton* choose = nullptr;
    if (!firmwareFiles.isEmpty()) {
        choose = box.addButton(QStringLiteral("Choose firmware…"), QMessageBox::AcceptRole);
        choose->setObjectName(QStringLiteral("chooseFirmware"));
    }
    QPushButton* bench = box.addButton(QStringLiteral("Start the virtual bench"), QMessageBox::AcceptRole);
    bench->setObjectName(QStringLiteral("startVirtualBench"));
    QPushButton* modbus = box.addButton(QStringLiteral("Start the Modbus server"), QMessageBox::AcceptRole);
    modbus->setObjectName(QStringLiteral("startModbusServer"));
    QPushButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
    quit->setObjectName(QStringLiteral("quit"));
    box.setDefaultButton(choose != nullptr ? choose : bench);
    // Escape and the window's close button count as a click on Quit and so reach the last return.
    box.setEscapeButton(quit);
    box.exec();
    if (box.clickedButton() == bench) {
        return {StartUpChoice::VirtualBench, {}};
    }
    if (box.clickedButton() == modbus) {
        return {StartUpChoice::ModbusServer, {}};
    }
    if (choose != nullptr && box.clickedButton() == choose) {
        return {StartUpChoice::Firmware, chooseFirmware(firmwareFiles, firmware)};
    }
    return {StartUpChoice::Quit, {}};
}

// The platform is tested before the display variables, since offscreen can be chosen inside a
// desktop session: QT_QPA_PLATFORM=offscreen with DISPLAY=:0 gives false. The prefix match also
// covers a platform name with options after a colon.
bool displayIsShown() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal") || platform.startsWith("vnc")) {
        return false;
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace pasteurizer::qt
