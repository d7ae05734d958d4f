#pragma once

#include "bench/script_controller.h"
#include "bench/virtual_controller.h"
#include "run/command_queue.h"

#include <QTimer>
#include <QWidget>
#include <array>
#include <string>

class QAction;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace pasteurizer {

class Lamp;

/// The small "Virtual controller" window of the virtual bench: the controller's four outputs (buttons to
/// switch them by hand in manual mode, lamps in automatic mode), its eight inputs D0 to D7 as lamps, the
/// step of the batch program and the mode switch. The controller's scans run on the run's clock; the
/// window shows what the last one read and drove, a few times a second. Where the run ticks on a thread
/// of its own, the window reaches the controller only through the commands given with setCommands().
class VirtualControllerWindow : public QWidget {
    Q_OBJECT

public:
    /// With a parent, the window is a tool window of the parent; without one, a window of its own.
    explicit VirtualControllerWindow(VirtualController& controller, QWidget* parent = nullptr);
    /// The window of a scripted controller: its outputs and inputs as lamps and the script's present
    /// state ("State: filling"); no mode switch, as a script has none.
    explicit VirtualControllerWindow(ScriptController& script, QWidget* parent = nullptr);

    /// Puts the window where it covers nothing of `simulator`'s laid-out size when the screen has room
    /// (beside it, else below it), else at the top right of the screen; always wholly on the screen.
    void placeBesideTheSimulator(const QWidget* simulator = nullptr);
    /// A START button on the window that triggers `start` (the simulator's own START, with its pulse).
    void addStartButton(QAction& start);
    /// Where the switches go to the controller and whence the lamps' state comes: at once (the default),
    /// or on the run's thread. `commands` must outlive the window.
    void setCommands(RunCommands& commands) { m_commands = &commands; }
    /// The action that shows the window again after it was closed, for the simulator's window.
    [[nodiscard]] QAction& showAction() { return *m_showAction; }

protected:
    /// Closing only hides the window; in manual mode every output goes off first, so that nothing the
    /// operator switched on is left running out of reach.
    void closeEvent(QCloseEvent* event) override;

public slots:
    /// Shows what the controller's last scan read and drove.
    void refresh();

private:
    QGroupBox* buildModeBox(ControllerMode mode);
    QGroupBox* buildOutputBox();
    QGroupBox* buildInputBox();
    // What the controller's last scan read and drove, as copied on the run's thread.
    struct Seen {
        signal::ControllerOutputs outputs{};
        unsigned inputs = 0;
        std::string step; // the batch program's step, or the script's state
    };
    VirtualControllerWindow(BenchController& bench, VirtualController* builtIn,
                            const ScriptController* script, QWidget* parent);
    void showMode();
    void showSeen(const Seen& seen);
    void keepOnScreen();

    BenchController& m_bench;
    VirtualController* m_builtIn;     // the built-in batch program; null with a script
    const ScriptController* m_script; // the script; null with the built-in program
    RunCommands* m_commands = &immediateCommands();
    ControllerMode m_mode; // as the window set it: the controller's own copy is the run's thread's
    QTimer m_refreshTimer;
    QAction* m_showAction = nullptr;
    QPushButton* m_start = nullptr;
    QRadioButton* m_automatic = nullptr;
    QRadioButton* m_manual = nullptr;
    QLabel* m_step = nullptr;
    std::array<Lamp*, 4> m_outputLamps{};
    std::array<QPushButton*, 4> m_outputButtons{};
    std::array<Lamp*, 8> m_inputLamps{};
};

} // namespace pasteurizer
