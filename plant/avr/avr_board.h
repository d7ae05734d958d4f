#pragma once

#include "plant/avr/avr_settings.h"
#include "plant/avr/pin_map.h"
#include "plant/avr/serial_lines.h"
#include "plant/port_driver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pasteurizer::avr {

/// The plant wired to a simulated microcontroller that runs the student's firmware, through libsimavr.
///
/// The MCU runs only when told: runTo() runs it up to the clock cycle of an instant of run time (scan
/// tick n at n × 60 ms × the clock), and the plant's exchange follows: a status read (889) gives the
/// byte a parallel port reads for the four output pins as the firmware left them, a data write (888)
/// sets the eight input pins. Nothing runs between two calls, so a paused run pauses the MCU, and the
/// same firmware with the same inputs gives the same run at any speed.
///
/// A firmware that stops (a crash, a bad instruction, a stack overrun, sleep with interrupts off, a
/// watchdog reset loop) makes runTo() throw the run's error, "the firmware stopped: ..." with the
/// program counter. An endless loop is no error.
class AvrBoard final : public PortDriver {
public:
    explicit AvrBoard(AvrSettings settings);
    ~AvrBoard() override;
    AvrBoard(const AvrBoard&) = delete;
    AvrBoard& operator=(const AvrBoard&) = delete;

    /// Reads the firmware and the map and makes the MCU; the Failure gives the cause and the fix when
    /// one of them is wrong. start() loads too; this names a bad file before anything else starts.
    [[nodiscard]] Expected<void> load();

    [[nodiscard]] Expected<void> start() override;
    void stop() override;
    [[nodiscard]] bool read(std::uint16_t port, std::uint32_t& value) override;
    [[nodiscard]] bool write(std::uint16_t port, std::uint32_t value) override;
    /// "atmega328p at 16 MHz running blink.hex".
    [[nodiscard]] std::string connection() const override;

    /// Runs the MCU up to the cycle of `microseconds` of run time. Throws RunError when the firmware
    /// stops.
    void runTo(std::uint64_t microseconds);

    /// Where each line the firmware prints on UART0 goes; called on the thread that runs the MCU.
    void setSerialOutput(std::function<void(std::string_view)> line) { m_serialOutput = std::move(line); }

    /// Queues `text` for the firmware's RX. The board hands it to UART0 a byte at a time while the MCU
    /// runs, whenever the UART's receiver is on and its input FIFO has room, so that no byte is lost to
    /// a firmware slower than the text or not yet listening. How many bytes it took: fewer than given
    /// when SerialQueue::capacity bytes already wait. The thread that runs the MCU.
    std::size_t sendSerial(std::string_view text);
    /// Bytes sent to RX that UART0 has not taken yet.
    [[nodiscard]] std::size_t serialWaiting() const { return m_rx.size(); }

    /// The MCU's clock cycles run so far.
    [[nodiscard]] std::uint64_t cycles() const;

private:
    struct Mcu; // the simavr machine, once loaded

    [[nodiscard]] Failure refuse(std::string reason);
    void serialByte(std::uint8_t byte);
    void feedSerial();
    void resetByWatchdog();
    [[noreturn]] void stopped(const std::string& why) const;

    AvrSettings m_settings;
    PinMap m_map;
    std::unique_ptr<Mcu> m_mcu;
    bool m_running = false;
    std::uint8_t m_inputs = 0;
    std::uint32_t m_flashBytes = 0;
    SerialLines m_serial;
    std::function<void(std::string_view)> m_serialOutput;
    SerialQueue m_rx;       // what waits for the firmware's RX
    bool m_rxReady = false; // UART0 said its FIFO has room again (XON): fed after the instruction

    ResetWatch m_resets;
    std::string m_badInstruction; // what simavr said of an instruction it cannot run
};

} // namespace pasteurizer::avr
