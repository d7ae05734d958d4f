/*
 * Builds the virtual bench's window and keeps it in step with the controller. What is shown flows
 * one way: refresh() takes a BenchView from the feed's part, or makes one from the controller, and
 * showSeen() puts it on the lamps and the step label. Orders flow the other way: the mode buttons
 * and the output switches post small closures to m_commands. The window goes by its own m_mode
 * after construction, so it need not ask the controller, which may be scanning on another thread.
 */
#include "bench/qt/virtual_controller_window.h"

#include "bench/qt/lamp.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace pasteurizer {
namespace {

// A row's index in outputRows is also the index of its lamp and its switch in the window's arrays,
// so the table and those arrays must keep the same length.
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

// Entry n labels data line Dn, so the order must follow the bits that showSeen() reads.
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
    // Reached by a value that has no case above; its lamp would stay dark.
    return false;
}

// A widget that keeps its place in the layout while hidden, so that what is shown instead does not move.
void keepPlaceWhenHidden(QWidget& widget) {
    QSizePolicy policy = widget.sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget.setSizePolicy(policy);
}

} // namespace

VirtualControllerWindow::VirtualControllerWindow(VirtualController& controller, QWidget* parent)
    : VirtualControllerWindow(controller, &controller, nullptr, parent) {}

VirtualControllerWindow::VirtualControllerWindow(ScriptController& script, QWidget* parent)
    : VirtualControllerWindow(script, nullptr, &script, parent) {}

// One of `builtIn` and `script` is null, and `bench` is the same object as the other. With a
// script the mode is fixed at Automatic, which is what later gives its window lamps instead of
// switches.
VirtualControllerWindow::VirtualControllerWindow(BenchController& bench, VirtualController* builtIn,
                                                 const ScriptController* script, QWidget* parent)
    : QWidget(parent, parent != nullptr ? Qt::Tool : Qt::Window)
    , m_bench(bench)
    , m_builtIn(builtIn)
    , m_script(script)
    , m_mode(builtIn != nullptr ? builtIn->mode() : ControllerMode::Automatic) {
    setWindowTitle(QStringLiteral("Virtual controller"));
    setObjectName(QStringLiteral("VirtualController"));
    // The bench stands by while the simulator runs: closing it does not end the program, and it does not
    // keep the program going once the simulator's window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    m_showAction = new QAction(QStringLiteral("Virtual controller"), this);
    m_showAction->setObjectName(QStringLiteral("showVirtualController"));
    m_showAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    // Closing only hides the window, so showing it is enough to bring it back; its size is checked
    // against the screen again, as that may have changed meanwhile.
    connect(m_showAction, &QAction::triggered, this, [this] {
        show();
        raise();
        activateWindow();
        keepOnScreen();
    });

    QGroupBox* modeBox = buildModeBox(m_mode);
    QGroupBox* outputBox = buildOutputBox();
    QGroupBox* inputBox = buildInputBox();

    // One narrow column, so that the window covers little of the simulator beside it.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(modeBox);
    layout->addWidget(outputBox);
    layout->addWidget(inputBox);

    // Connected after buildModeBox() has checked a button, so the initial choice posts no command.
    // The two buttons exclude each other, so following one of them catches both directions.
    connect(m_automatic, &QRadioButton::toggled, this, [this](bool automatic) {
        m_mode = automatic ? ControllerMode::Automatic : ControllerMode::Manual;
        // The closure carries copies of the pointer and the mode instead of `this`, as it may run
        // later and on the run's thread.
        m_commands->post([controller = m_builtIn, mode = m_mode] {
            if (controller != nullptr) {
                controller->setMode(mode);
            }
        });
        // Comes after the mode is posted, and can post more: leaving manual mode with the heater
        // on sends setMode(Automatic), then setOutput(Heater, false) as its switch is unchecked.
        showMode();
        keepOnScreen();
    });

    if (m_script != nullptr) {
        // A script has no mode to switch: the box names the script and shows its state.
        modeBox->setTitle(QStringLiteral("Script"));
        m_automatic->hide();
        m_manual->hide();
    }
    showMode();
    // No feed is followed yet, so this reads the controller directly: build the window while no
    // other thread is scanning it.
    refresh();
}

QGroupBox* VirtualControllerWindow::buildModeBox(ControllerMode mode) {
    auto* modeBox = new QGroupBox(QStringLiteral("Mode"), this);
    m_automatic = new QRadioButton(QStringLiteral("Automatic"), modeBox);
    m_automatic->setObjectName(QStringLiteral("modeAutomatic"));
    m_manual = new QRadioButton(QStringLiteral("Manual"), modeBox);
    m_manual->setObjectName(QStringLiteral("modeManual"));
    auto* modes = new QButtonGroup(this);
    modes->addButton(m_automatic);
    modes->addButton(m_manual);
    (mode == ControllerMode::Automatic ? m_automatic : m_manual)->setChecked(true);
    auto* modeLayout = new QGridLayout(modeBox);
    modeLayout->addWidget(m_automatic, 0, 0);
    modeLayout->addWidget(m_manual, 0, 1);
    m_step = new QLabel(modeBox);
    m_step->setObjectName(QStringLiteral("batchStep"));
    keepPlaceWhenHidden(*m_step);
    modeLayout->addWidget(m_step, 1, 0, 1, 2);
    return modeBox;
}

QGroupBox* VirtualControllerWindow::buildOutputBox() {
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
        // Lamps and switches keep their places when the mode swaps one for the other.
        keepPlaceWhenHidden(*m_outputLamps[n]);
        keepPlaceWhenHidden(*m_outputButtons[n]);
        outputGrid->addWidget(m_outputButtons[n], line, 2);
        // Runs on any change of the switch, by a click or by setChecked(). showMode() and
        // closeEvent() rely on this to turn outputs off by unchecking their switches.
        connect(m_outputButtons[n], &QPushButton::toggled, this, [this, n](bool on) {
            m_outputButtons[n]->setText(on ? QStringLiteral("On") : QStringLiteral("Off"));
            m_commands->post([controller = m_builtIn, output = outputRows[n].output, on] {
                // Null in a script's window, which builds the same switches but keeps them hidden.
                if (controller != nullptr) {
                    controller->setOutput(output, on);
                }
            });
        });
    }
    return outputBox;
}

QGroupBox* VirtualControllerWindow::buildInputBox() {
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
    return inputBox;
}

// Takes the simulator to sit at the top left of the free area: its size is used, its position is
// not.
void VirtualControllerWindow::placeBesideTheSimulator(const QWidget* simulator) {
    // Fits the window to its contents first, since the tests below depend on its size.
    adjustSize();
    const QScreen* screen = this->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect free = screen->availableGeometry();
    const QSize own = frameGeometry().size();
    if (simulator != nullptr) {
        // The simulator's laid-out size, not its maximised one: it covers the screen when maximised.
        const QSize laidOut = simulator->size();
        // On a free area 1920 wide from x = 0, a simulator 1600 wide leaves 320: a window 300 wide
        // goes to x = 1600, while one 350 wide is tried below the simulator instead.
        if (free.width() - laidOut.width() >= own.width()) {
            move(free.left() + laidOut.width(), free.top());
            keepOnScreen();
            return;
        }
        if (free.height() - laidOut.height() >= own.height()) {
            move(free.left(), free.top() + laidOut.height());
            keepOnScreen();
            return;
        }
    }
    // QRect::right() is the last pixel inside, hence the + 1: with a right edge of 1919 and a
    // window 300 wide, x is 1620.
    move(free.right() - own.width() + 1, free.top());
    keepOnScreen();
}

void VirtualControllerWindow::keepOnScreen() {
    adjustSize();
    const QScreen* screen = this->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect free = screen->availableGeometry();
    QRect frame = frameGeometry();
    // Right and bottom are pulled in first, left and top last, so that a window larger than the
    // free area keeps its top left corner in view. With rows 0 to 799 free and a frame 900 high at
    // the top, moveBottom(799) puts its top at -100, and moveTop(0) brings it back down.
    frame.moveRight(std::min(frame.right(), free.right()));
    frame.moveBottom(std::min(frame.bottom(), free.bottom()));
    frame.moveLeft(std::max(frame.left(), free.left()));
    frame.moveTop(std::max(frame.top(), free.top()));
    move(frame.topLeft());
}

void VirtualControllerWindow::addStartButton(QAction& start) {
    // A second call changes nothing: the button stays tied to the first action.
    if (m_start != nullptr) {
        return;
    }
    m_start = new QPushButton(QStringLiteral("START (F5)"), this);
    m_start->setObjectName(QStringLiteral("start"));
    m_start->setToolTip(QStringLiteral("Presses the simulator's START, as its button does: a pulse on D0"));
    connect(m_start, &QPushButton::clicked, &start, &QAction::trigger);
    // Above the mode box, so that nothing below it moves.
    if (auto* column = qobject_cast<QVBoxLayout*>(layout()); column != nullptr) {
        column->insertWidget(0, m_start);
    }
}

void VirtualControllerWindow::closeEvent(QCloseEvent* event) {
    if (m_mode == ControllerMode::Manual) {
        // An output that is already off posts nothing, as setChecked() emits toggled only on a
        // change. The mode stays Manual, so the window comes back with its switches there and all
        // off.
        for (QPushButton* button : m_outputButtons) {
            button->setChecked(false); // each switch turns its output off
        }
    }
    event->accept();
}

// Automatic mode shows the outputs as lamps; manual mode gives a switch for each, all off to begin with.
void VirtualControllerWindow::showMode() {
    const bool manual = m_mode == ControllerMode::Manual;
    for (std::size_t n = 0; n < m_outputButtons.size(); ++n) {
        // Done in both directions of the change, so that a hidden switch is never left on.
        m_outputButtons[n]->setChecked(false);
        m_outputButtons[n]->setVisible(manual);
        m_outputLamps[n]->setVisible(!manual);
    }
    m_step->setVisible(!manual);
}

void VirtualControllerWindow::follow(qt::FeedPump& pump, BenchFeed& part) {
    // From here on refresh() reads `part` and leaves the controller alone. The snapshot itself
    // goes unused, because the bench's data comes through the part.
    m_part = &part;
    pump.addReader([this](const RunSnapshot& /*snapshot*/) { refresh(); });
}

void VirtualControllerWindow::refresh() {
    if (m_part != nullptr) {
        if (m_part->take()) {
            showSeen(m_part->view());
        }
        // Returns even when take() had nothing new: going on would read the controller, perhaps in
        // the middle of a scan on the run's thread.
        return;
    }
    BenchView seen{m_bench.outputs(), m_bench.inputs(), {}};
    // Must give the same text as BenchFeed::refresh(), prefix included, so that the label reads
    // alike with and without a feed. Without a script m_builtIn is set, so it can be used
    // unchecked.
    seen.step = m_script != nullptr ? "State: " + m_script->stateName()
                                    : std::string(batchStepName(m_builtIn->step()));
    showSeen(seen);
}

void VirtualControllerWindow::showSeen(const BenchView& seen) {
    for (std::size_t n = 0; n < outputRows.size(); ++n) {
        // Set in manual mode too, where the lamps are hidden, so that they are right as soon as
        // the mode shows them again.
        m_outputLamps[n]->setLit(isOn(seen.outputs, outputRows[n].output));
    }
    for (std::size_t n = 0; n < m_inputLamps.size(); ++n) {
        // Bit n stands for Dn: inputs of 0x05 light D0 (START) and D2 (Temp Limit).
        m_inputLamps[n]->setLit(((seen.inputs >> n) & 1U) != 0);
    }
    m_step->setText(QString::fromStdString(seen.step));
}

} // namespace pasteurizer
