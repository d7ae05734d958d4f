#pragma once

#include "bench/bench_feed.h"
#include "bench/script_controller.h"
#include "bench/virtual_controller.h"
#include "run/command_queue.h"
#include "run/qt/feed_pump.h"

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
/// window shows what the last one read and drove, as the run's feed brings it (follow()). Where the run
/// ticks on a thread of its own, the window reaches the controller only through the commands given with
/// setCommands().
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
    /// Where the switches go to the controller: at once (the default), or on the run's thread.
    /// `commands` must outlive the window.
    void setCommands(RunCommands& commands) { m_commands = &commands; }
    /// Shows the controller as the run's feed carries it, through `pump`, whenever it moves; without,
    /// refresh() reads the controller itself. Both must outlive the window.
    void follow(qt::FeedPump& pump, BenchFeed& part);
    /// The action that shows the window again after it was closed, for the simulator's window.
    [[nodiscard]] QAction& showAction() { return *m_showAction; }

protected:
    /// Closing only hides the window; in manual mode every output goes off first, so that nothing the
    /// operator switched on is left running out of reach.
    void closeEvent(QCloseEvent* event) override;

public slots:
    /// Shows what the controller's last scan read and drove: from the feed when the window follows it,
    /// else from the controller, on the run's own thread (a run that ticks on the window's thread).
    void refresh();

private:
    QGroupBox* buildModeBox(ControllerMode mode);
    QGroupBox* buildOutputBox();
    QGroupBox* buildInputBox();
    VirtualControllerWindow(BenchController& bench, VirtualController* builtIn,
                            const ScriptController* script, QWidget* parent);
    void showMode();
    void showSeen(const BenchView& seen);
    void keepOnScreen();

    BenchController& m_bench;
    VirtualController* m_builtIn;     // the built-in batch program; null with a script
    const ScriptController* m_script; // the script; null with the built-in program
    RunCommands* m_commands = &immediateCommands();
    ControllerMode m_mode;       // as the window set it: the controller's own copy is the run's thread's
    BenchFeed* m_part = nullptr; // the feed's part, when the window follows it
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
