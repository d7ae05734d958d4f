#pragma once

#include "bench/script_controller.h"
#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "plant/plant_readings.h"
#include "plant/port_driver.h"
#ifdef PASTEURIZER_HAVE_MODBUS
#include "app/modbus_socket_watch.h"
#include "app/stderr_log.h"
#include "plant/modbus/modbus_port_driver.h"
#include "plant/modbus/modbus_rtu_driver.h"
#endif
#ifdef PASTEURIZER_HAVE_GPIO
#include "plant/gpio/gpio_driver.h"
#endif
#ifdef PASTEURIZER_HAVE_AVR
#include "plant/avr/avr_board.h"
#endif

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace pasteurizer {

/// How the simulator reaches the controller, as the user chose it with --port.
struct PortChoice {
    enum class Kind {
        Ppdev,     // the parallel port through the kernel's ppdev device
        IoPort,    // the parallel port by direct I/O port access
        Virtual,   // the virtual bench: a controller inside the program
        Modbus,    // a Modbus TCP server: the controller is a client on the network
        ModbusRtu, // a Modbus RTU slave on a serial line: the controller is the master
        Gpio,      // a Linux board's GPIO lines
        Avr,       // a simulated AVR microcontroller running the student's firmware
    };
    Kind kind = Kind::Ppdev;
    std::string device = "/dev/parport0";            // ppdev
    std::uint16_t base = 0x378;                      // ioport
    ControllerMode mode = ControllerMode::Automatic; // virtual
    std::shared_ptr<const ControllerScript> script;  // virtual:script:FILE, loaded and checked
#ifdef PASTEURIZER_HAVE_MODBUS
    modbus::ModbusSettings modbus; // modbus: where it listens, whom it lets in, the watchdog
    modbus::SerialSettings serial; // modbus-rtu: the line, the unit, the watchdog
#endif
#ifdef PASTEURIZER_HAVE_GPIO
    gpio::GpioSettings gpio; // gpio: the chip and the map file
#endif
#ifdef PASTEURIZER_HAVE_AVR
    avr::AvrSettings avr; // avr: the firmware, the MCU, its clock and the pin map
#endif
};

/// An argument as an error message shows it: whole when short, cut to a readable length otherwise.
std::string shownArgument(std::string_view text);

/// Reads a --port value: "ppdev[:DEVICE]", "ioport[:BASE]", "virtual[:auto|manual|script:FILE]",
/// "modbus[:ADDRESS:PORT]", "modbus-rtu:DEVICE[:BAUD[:PARITY[:STOPBITS]]]", "gpio[:CHIP]" or "avr:FILE"; a
/// script is read and checked here. A bad value gives the text that tells the user what is wrong.
std::variant<PortChoice, std::string> parsePortChoice(std::string_view text);

/// The port the simulator runs on, and on the virtual bench the controller behind it.
class PortConnection {
public:
    explicit PortConnection(const PortChoice& choice);
    ~PortConnection();
    PortConnection(const PortConnection&) = delete;
    PortConnection& operator=(const PortConnection&) = delete;

    /// The driver the plant's start-up starts.
    [[nodiscard]] PortDriver& driver() const { return *m_driver; }
    /// Where a port that serves plant readings (a Modbus driver) takes them from; must outlive it.
    void setReadings(const PlantReadings* readings);
    /// The virtual bench's built-in controller; null on a real port and with a script.
    [[nodiscard]] VirtualController* virtualController() const { return m_builtIn; }
    /// The virtual bench's controller, built-in or scripted; null on a real port.
    [[nodiscard]] BenchController* benchController() const { return m_controller.get(); }
#ifdef PASTEURIZER_HAVE_AVR
    /// The simulated AVR board; null on other ports.
    [[nodiscard]] avr::AvrBoard* avrBoard() const {
        return m_avrBoard;
    }
#endif
    /// What a port with a START coil (a Modbus driver) presses when a controller writes it; must
    /// outlive the port's use.
    void setStartButton(const std::function<void()>& press);
#ifdef PASTEURIZER_HAVE_MODBUS
    /// The Modbus server; null on other ports.
    [[nodiscard]] modbus::ModbusPortDriver* modbusServer() const {
        return m_modbusServer;
    }
#endif

    /// True when the port is served on the event loop (a Modbus server or slave answers its controller
    /// there): the run must then tick on the event loop's thread too.
    [[nodiscard]] bool servedOnTheEventLoop() const {
#ifdef PASTEURIZER_HAVE_MODBUS
        return m_modbusSlave != nullptr;
#else
        return false;
#endif
    }

    /// What must happen while the program has one thread, before the window toolkit starts: direct I/O
    /// port access is asked for here, so that the raw-I/O capability is given up by the whole program;
    /// a GPIO map file is read here, so that a bad one is named before any window.
    /// False when the port cannot be reached: failureReason() of the driver says why.
    [[nodiscard]] bool prepare();

private:
#ifdef PASTEURIZER_HAVE_MODBUS
    // The server's event loop and clock: they outlive the driver, which unwatches its sockets as it goes.
    ModbusSocketWatch m_modbusWatch;
    modbus::SteadyClock m_steadyClock;
    StderrLog m_stderrLog;
    modbus::SlaveDriver* m_modbusSlave = nullptr;       // TCP or RTU
    modbus::ModbusPortDriver* m_modbusServer = nullptr; // TCP only

    // Makes the Modbus driver on the program's event loop and clock, with its log on standard error.
    template <class Driver, class Settings> Driver& serveModbus(const Settings& settings);
#endif
    std::unique_ptr<PortDriver> m_driver;
#ifdef PASTEURIZER_HAVE_AVR
    avr::AvrBoard* m_avrBoard = nullptr;
#endif
    std::unique_ptr<BenchController> m_controller; // wired to the driver's port: goes first
    VirtualController* m_builtIn = nullptr;
};

/// The text on standard error when the port driver cannot start before the window toolkit does: the
/// same words as a start-up failure of the window's load, with the cause and the fix.
std::string startUpFailureMessage(const PortDriver& driver);

} // namespace pasteurizer
