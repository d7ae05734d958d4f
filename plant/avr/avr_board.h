#pragma once

#include "plant/avr/avr_settings.h"
#include "plant/avr/mcu.h"
#include "plant/avr/pin_map.h"
#include "plant/avr/serial_lines.h"
#include "plant/port_driver.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pasteurizer::avr {

/// The plant wired to a simulated microcontroller that runs the student's firmware, through libsimavr.
///
/// The MCU runs only when told: runTo() runs it up to the clock cycle of an instant of run time (scan
/// tick n at n × 60 ms × the clock), and the plant's exchange follows: a status read (889) gives the
/// byte a parallel port reads for the four output pins as the firmware left them, a data write (888)
/// sets the eight input pins. Nothing runs between two calls, so a paused run pauses the MCU, and the
/// same firmware with the same inputs gives the same run at any speed.
///
/// A firmware that stops (a crash, a bad instruction, a stack overrun, a store or load outside the RAM,
/// sleep with interrupts off, a watchdog reset loop) makes runTo() throw the run's error, "the firmware
/// stopped: ..." with the program counter. An endless loop is no error. No address the firmware can
/// form reaches past memory the board owns: its data space spans all 64 KB an AVR can address, its
/// flash all 16 MB RAMPZ:Z reaches, whatever the MCU has.
///
/// What the firmware does that the bench does not wire (pins made outputs that no part is wired to, a
/// byte written to the UART with its transmitter off) is told once each, as a note.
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
    /// Where a note on what the firmware does that the bench does not wire goes, once per kind ("the
    /// firmware drives pin 3, which is not wired (the plant's outputs are pins 4–7)"); called on the
    /// thread that runs the MCU, with no allocation.
    void setNoteOutput(std::function<void(std::string_view)> note) { m_noteOutput = std::move(note); }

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
    struct Machine; // the simavr machine, once loaded

    [[nodiscard]] Failure refuse(std::string reason);
    [[nodiscard]] Expected<void> loadProgram(const avr::Mcu& mcu, const std::string& content);
    void wireNotes(const avr::Mcu& mcu);
    void serialByte(std::uint8_t byte);
    void feedSerial();
    void resetByWatchdog();
    bool afterInstruction();
    void checkStop(std::uint32_t lastPc);
    void noteUnwiredPins();
    void note(std::string_view text);
    [[noreturn]] void stopped(const std::string& why) const;

    AvrSettings m_settings;
    PinMap m_map;
    std::unique_ptr<Machine> m_mcu;
    bool m_running = false;
    std::uint8_t m_inputs = 0;
    std::uint32_t m_flashBytes = 0;
    SerialLines m_serial;
    std::function<void(std::string_view)> m_serialOutput;
    SerialQueue m_rx;         // what waits for the firmware's RX
    bool m_rxReady = false;   // UART0 said its FIFO has room again (XON): fed after the instruction
    bool m_uartReset = false; // the watchdog reset the MCU: UART0 is set as at reset after the instruction
    bool m_lookAfterInstruction = false; // one of the above, or simavr's core complained

    ResetWatch m_resets;
    std::string m_coreComplaint; // what simavr said of an instruction it cannot run or a wild access

    // The notes: the pins no part is wired to, by port (their DDR register and bits), each pin's name and
    // where it comes in a list of pins.
    struct UnwiredPort {
        std::uint16_t ddr = 0;
        std::uint8_t bits = 0;
        std::array<std::string, 8> names;
        std::array<int, 8> order{};
    };
    std::vector<UnwiredPort> m_unwired;
    std::string m_plantOutputs; // "(the plant's outputs are pins 4–7)"
    bool m_pinsNoted = false;
    bool m_txOffWrite = false; // the firmware wrote UDR0 with the transmitter off
    bool m_txOffNoted = false;
    std::array<char, 512> m_noteText{}; // a note is written here, on the MCU's thread, never allocated
    std::function<void(std::string_view)> m_noteOutput;
};

} // namespace pasteurizer::avr
