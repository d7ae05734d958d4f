#pragma once

#include "plant/plant_readings.h"
#include "plant/port_driver.h"
#include "plant/port_kind.h"
#include "plant/port_registry.h"
#include "run/expected.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pasteurizer {

/// Reads a --port value with the kinds this build reaches: "ppdev[:DEVICE]", "virtual[:auto|manual|
/// script:FILE]", "modbus[:ADDRESS:PORT]" and the others builtPortKinds() lists; a script is read and
/// checked here. A bad value fails with the text that tells the user what is wrong.
Expected<PortChoice> parsePortChoice(std::string_view text);

/// The port the simulator runs on, made by its kind, and the parts of it the run and the front ends use.
class PortConnection {
public:
    explicit PortConnection(const PortChoice& choice);
    ~PortConnection();
    PortConnection(const PortConnection&) = delete;
    PortConnection& operator=(const PortConnection&) = delete;

    /// The driver the plant's start-up starts.
    [[nodiscard]] PortDriver& driver() const { return m_port->driver(); }
    /// Where a port that serves plant readings (a Modbus driver) takes them from; must outlive it.
    void setReadings(const PlantReadings* readings) { m_port->setReadings(readings); }
    /// What a port with a START coil (a Modbus driver) presses when a controller writes it; must
    /// outlive the port's use.
    void setStartButton(const std::function<void()>& press) { m_port->setStartButton(press); }
    /// The controller inside the program the run scans on its clock (the virtual bench's, a simulated
    /// board); none for a controller outside.
    [[nodiscard]] std::optional<PortInstance::Controller> controller() const { return m_port->controller(); }
    /// True for a port with a serial line (a simulated board's UART).
    [[nodiscard]] bool hasSerialLine() const { return m_port->hasSerialLine(); }
    /// Where each line of the port's serial line goes, on the thread that ticks the run; empty to stop.
    void setSerialOutput(const std::function<void(std::string_view)>& line) { m_port->setSerialOutput(line); }
    /// Where the port's notes on what the controller did that the bench does not wire go, on the thread
    /// that ticks the run; empty to stop.
    void setNoteOutput(const std::function<void(std::string_view)>& note) { m_port->setNoteOutput(note); }
    /// Sends `text` to the port's serial line, on the thread that ticks the run; how many bytes it took.
    std::size_t sendSerial(std::string_view text) { return m_port->sendSerial(text); }
    /// A part of the port's kind a front end shows: the virtual bench's VirtualController or
    /// ScriptController, a simulated board; null when the port has none of type T.
    template <class T> [[nodiscard]] T* part() const { return m_port->part<T>(); }

    /// What must happen while the program has one thread, before the window toolkit starts: direct I/O
    /// port access is asked for here, so that the raw-I/O capability is given up by the whole program;
    /// a GPIO map file or a board's firmware is read here, so that a bad one is named before any window.
    /// The Failure says why when the port cannot be reached.
    [[nodiscard]] Expected<void> prepare() { return m_port->prepare(); }

private:
    std::unique_ptr<PortInstance> m_port;
};

/// The text on standard error when the port driver cannot start, before the window toolkit does or at
/// the run's load: the cause and the fix the driver's Failure gives.
std::string startUpFailureMessage(const Failure& failure);

} // namespace pasteurizer
