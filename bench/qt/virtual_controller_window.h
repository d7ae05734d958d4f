#pragma once

#include "bench/virtual_controller.h"

#include <QTimer>
#include <QWidget>
#include <array>

class QLabel;
class QPushButton;
class QRadioButton;

namespace pasteurizer {

class Lamp;

/// The small "Virtual controller" window of the virtual bench: the controller's four outputs (buttons to
/// switch them by hand in manual mode, lamps in automatic mode), its eight inputs D0 to D7 as lamps, the
/// step of the batch program and the mode switch. The controller's scans run on the run's clock; the
/// window shows what the last one read and drove, a few times a second.
class VirtualControllerWindow : public QWidget {
    Q_OBJECT

public:
    /// With a parent, the window is a tool window that stays above the parent; without one it stays above
    /// every other window, so that the maximised simulator does not hide it.
    explicit VirtualControllerWindow(VirtualController& controller, QWidget* parent = nullptr);

    /// Puts the window at the top right of the screen, beside the simulator's window.
    void placeBesideTheSimulator();

public slots:
    /// Shows what the controller's last scan read and drove.
    void refresh();

private:
    void showMode();

    VirtualController& m_controller;
    QTimer m_refreshTimer;
    QRadioButton* m_automatic = nullptr;
    QRadioButton* m_manual = nullptr;
    QLabel* m_step = nullptr;
    std::array<Lamp*, 4> m_outputLamps{};
    std::array<QPushButton*, 4> m_outputButtons{};
    std::array<Lamp*, 8> m_inputLamps{};
};

} // namespace pasteurizer
