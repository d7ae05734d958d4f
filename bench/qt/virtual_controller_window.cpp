#include "bench/qt/virtual_controller_window.h"

#include "bench/qt/lamp.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

namespace pasteurizer {
namespace {

struct OutputRow {
    ControllerOutput output{};
    const char* name = "";     // shown on the window
    const char* key = "";      // in the object names of its lamp and button
    const char* terminal = ""; // the status line it drives
    QColor colour;
};

// In the order of the status lines, S4 to S7.
const std::array<OutputRow, 4> outputRows{{
    {ControllerOutput::DrainPump, "Drain pump", "DrainPump", "S4", QColor(0, 255, 0)},
    {ControllerOutput::InletValve, "Inlet valve", "InletValve", "S5", QColor(255, 255, 0)},
    {ControllerOutput::Heater, "Heater", "Heater", "S6", QColor(255, 0, 0)},
    {ControllerOutput::Chiller, "Chiller", "Chiller", "S7", QColor(0, 255, 255)},
}};

const std::array<const char*, 8> inputNames{
    "START", "PB#2", "Temp Limit", "Level Sensor", "Low Level Sensor", "Cold Temp Limit", "", ""};

bool isOn(const signal::ControllerOutputs& outputs, ControllerOutput output) {
    switch (output) {
    case ControllerOutput::DrainPump:
        return outputs.drainPump;
    case ControllerOutput::InletValve:
        return outputs.inletValve;
    case ControllerOutput::Heater:
        return outputs.heater;
    case ControllerOutput::Chiller:
        return outputs.chiller;
    }
    return false;
}

} // namespace

VirtualControllerWindow::VirtualControllerWindow(VirtualController& controller, QWidget* parent)
    : QWidget(parent, parent != nullptr ? Qt::Tool : Qt::Window)
    , m_controller(controller) {
    setWindowTitle(QStringLiteral("Virtual controller"));
    setObjectName(QStringLiteral("VirtualController"));
    // The bench stands by while the simulator runs: closing it does not end the program, and it does not
    // keep the program going once the simulator's window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    if (parent == nullptr) {
        setWindowFlag(Qt::WindowStaysOnTopHint);
    }

    auto* modeBox = new QGroupBox(QStringLiteral("Mode"), this);
    m_automatic = new QRadioButton(QStringLiteral("Automatic"), modeBox);
    m_automatic->setObjectName(QStringLiteral("modeAutomatic"));
    m_manual = new QRadioButton(QStringLiteral("Manual"), modeBox);
    m_manual->setObjectName(QStringLiteral("modeManual"));
    auto* modes = new QButtonGroup(this);
    modes->addButton(m_automatic);
    modes->addButton(m_manual);
    (controller.mode() == ControllerMode::Automatic ? m_automatic : m_manual)->setChecked(true);
    auto* modeLayout = new QGridLayout(modeBox);
    modeLayout->addWidget(m_automatic, 0, 0);
    modeLayout->addWidget(m_manual, 0, 1);
    m_step = new QLabel(modeBox);
    m_step->setObjectName(QStringLiteral("batchStep"));
    modeLayout->addWidget(m_step, 1, 0, 1, 2);

    auto* outputBox = new QGroupBox(QStringLiteral("Outputs"), this);
    auto* outputGrid = new QGridLayout(outputBox);
    for (std::size_t n = 0; n < outputRows.size(); ++n) {
        const OutputRow& row = outputRows[n];
        const int line = static_cast<int>(n);
        outputGrid->addWidget(new QLabel(QStringLiteral("%1 (%2)").arg(row.name, row.terminal), outputBox),
                              line, 0);
        m_outputLamps[n] = new Lamp(row.colour, outputBox);
        m_outputLamps[n]->setObjectName(QStringLiteral("output%1").arg(row.key));
        outputGrid->addWidget(m_outputLamps[n], line, 1);
        m_outputButtons[n] = new QPushButton(QStringLiteral("Off"), outputBox);
        m_outputButtons[n]->setObjectName(QStringLiteral("switch%1").arg(row.key));
        m_outputButtons[n]->setCheckable(true);
        outputGrid->addWidget(m_outputButtons[n], line, 2);
        connect(m_outputButtons[n], &QPushButton::toggled, this, [this, n](bool on) {
            m_outputButtons[n]->setText(on ? QStringLiteral("On") : QStringLiteral("Off"));
            m_controller.setOutput(outputRows[n].output, on);
        });
    }

    auto* inputBox = new QGroupBox(QStringLiteral("Inputs"), this);
    auto* inputGrid = new QGridLayout(inputBox);
    for (std::size_t n = 0; n < m_inputLamps.size(); ++n) {
        const int line = static_cast<int>(n);
        m_inputLamps[n] = new Lamp(QColor(0, 255, 0), inputBox);
        m_inputLamps[n]->setObjectName(QStringLiteral("inputD%1").arg(n));
        inputGrid->addWidget(m_inputLamps[n], line, 0);
        inputGrid->addWidget(new QLabel(QStringLiteral("D%1  %2").arg(n).arg(inputNames[n]), inputBox), line,
                             1);
    }

    // One narrow column, so that the window covers little of the simulator beside it.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(modeBox);
    layout->addWidget(outputBox);
    layout->addWidget(inputBox);

    connect(m_automatic, &QRadioButton::toggled, this, [this](bool automatic) {
        m_controller.setMode(automatic ? ControllerMode::Automatic : ControllerMode::Manual);
        showMode();
    });

    showMode();
    refresh();
    m_refreshTimer.setInterval(100);
    connect(&m_refreshTimer, &QTimer::timeout, this, &VirtualControllerWindow::refresh);
    m_refreshTimer.start();
}

void VirtualControllerWindow::placeBesideTheSimulator() {
    adjustSize();
    if (const QScreen* screen = this->screen(); screen != nullptr) {
        const QRect free = screen->availableGeometry();
        move(free.right() - frameGeometry().width() + 1, free.top());
    }
}

// Automatic mode shows the outputs as lamps; manual mode gives a switch for each, all off to begin with.
void VirtualControllerWindow::showMode() {
    const bool manual = m_controller.mode() == ControllerMode::Manual;
    for (std::size_t n = 0; n < m_outputButtons.size(); ++n) {
        m_outputButtons[n]->setChecked(false);
        m_outputButtons[n]->setVisible(manual);
        m_outputLamps[n]->setVisible(!manual);
    }
    m_step->setVisible(!manual);
}

void VirtualControllerWindow::refresh() {
    const signal::ControllerOutputs outputs = m_controller.outputs();
    for (std::size_t n = 0; n < outputRows.size(); ++n) {
        m_outputLamps[n]->setLit(isOn(outputs, outputRows[n].output));
    }
    const unsigned inputs = m_controller.inputs();
    for (std::size_t n = 0; n < m_inputLamps.size(); ++n) {
        m_inputLamps[n]->setLit(((inputs >> n) & 1U) != 0);
    }
    m_step->setText(QString::fromUtf8(batchStepName(m_controller.step()).data(),
                                      static_cast<qsizetype>(batchStepName(m_controller.step()).size())));
}

} // namespace pasteurizer
