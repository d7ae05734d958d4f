#pragma once

#include "plant/signal_map.h"
#include "run/expected.h"

#include <cstdint>
#include <string>

namespace pasteurizer {

/// The driver beneath the port operations: it gives byte access to the parallel port's registers.
///
/// Lifecycle: start() once before the first access, stop() when done. Between a successful start() and
/// stop() every read() and write() touches the port at once. A start() that fails says why, and what
/// the user can do about it, in its Failure. stop() may be called at any time, also when the driver
/// never started or has already stopped.
///
/// Threads: the driver is made, prepared (PortInstance::prepare(), plant/port_kind.h) and destroyed on
/// the program's main thread. start(), read(), write() and stop() come from the thread that ticks the
/// run: the scan thread (run/scan_thread.h) in a window run, the main thread's event loop in a headless
/// one, and the main thread again for the start-up and for the shutdown's last write after the scan
/// thread ended. Never two threads at once: the run hands over only while it is stopped.
/// connection() is asked for on the run's thread too (the feed asks it every few ticks). A driver that
/// serves its port from a thread of its own (Modbus) starts it in start() and ends it in stop(), and
/// hands the port's bytes to the run's thread without a lock.
class PortDriver {
public:
    virtual ~PortDriver() = default;

    /// Makes the port ready: reads and writes work until stop(). Otherwise the Failure says why the port
    /// cannot be reached and what the user can do about it.
    [[nodiscard]] virtual Expected<void> start() = 0;

    /// Releases the port. Harmless when the driver is not running.
    virtual void stop() = 0;

    /// Reads one byte from an I/O address. On success `value` holds the byte in its low 8 bits and 0 above.
    [[nodiscard]] virtual bool read(std::uint16_t port, std::uint32_t& value) = 0;

    /// Writes the low byte of `value` to an I/O address. True once the byte is on the port.
    [[nodiscard]] virtual bool write(std::uint16_t port, std::uint32_t value) = 0;

    /// What the plant is connected to, for the window's title bar and the log: "virtual bench",
    /// "/dev/parport0", "Modbus TCP 127.0.0.1:1502, 1 controller connected". It may change while the
    /// program runs; empty when there is nothing to say.
    [[nodiscard]] virtual std::string connection() const { return {}; }
    /// connection() written into `text`, in the room it has: how the run's thread asks while it ticks, so
    /// that a driver whose text outgrows a short string can answer without allocating. Any thread.
    virtual void describeConnection(std::string& text) const { text = connection(); }
};

/// For drivers: true when a read at `port` is one to serve, the driver running and the port the status
/// register (the only register the plant reads). Every other read fails and touches nothing.
constexpr bool servesRead(bool running, std::uint16_t port) {
    return running && port == static_cast<std::uint16_t>(signal::statusRegister);
}

/// For drivers: true when a write at `port` is one to serve, the driver running and the port the data
/// register (the only register the plant writes). Every other write fails and touches nothing.
constexpr bool servesWrite(bool running, std::uint16_t port) {
    return running && port == static_cast<std::uint16_t>(signal::dataRegister);
}

} // namespace pasteurizer
