#pragma once

#include <cstdint>

// The last write of a program that crashes: every controller input low, with one system call that is
// safe inside a signal handler. The driver that holds a port arms it when the port is claimed and
// disarms it before it lets go, so that a crash handler never writes to a port that is not ours.

namespace pasteurizer::last_gasp {

/// A ppdev device holds the port: write 0 with the device's data-write request on `fd`.
void armDevice(int fd, unsigned long dataWriteRequest) noexcept;
/// Direct port access holds it: write 0 to the data register at `base`.
void armIoPort(std::uint16_t base) noexcept;
/// No port is held.
void disarm() noexcept;

/// Writes 0 to the data register of the port that is held, if any. Async-signal-safe: no allocation,
/// no lock, one system call or one port instruction.
void perform() noexcept;

} // namespace pasteurizer::last_gasp
