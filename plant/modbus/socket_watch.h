#pragma once

#include <chrono>
#include <optional>

namespace pasteurizer::modbus {

/// The program's event loop as the Modbus drivers need it: it watches sockets and serial lines for
/// input and, when one has some (or its peer has gone), calls the driver's service(fd) on the loop's
/// own thread.
class SocketWatch {
public:
    virtual ~SocketWatch() = default;

    /// Starts watching `fd` for input and hang-ups.
    virtual void watch(int fd) = 0;
    /// Stops watching `fd`; the driver calls this before it closes the descriptor, whose number may
    /// then be reused at once for another one.
    virtual void unwatch(int fd) = 0;
};

/// A driver the event loop serves: descriptors with input, and deadlines on the driver's clock.
class WatchedDriver {
public:
    virtual ~WatchedDriver() = default;

    /// Called by the event loop when a watched descriptor has input (or has hung up).
    virtual void service(int fd) = 0;
    /// When serviceTimers() has work next, on the driver's clock; none while nothing waits for time.
    [[nodiscard]] virtual std::optional<std::chrono::steady_clock::time_point> nextDeadline() const = 0;
    /// Called by the event loop once nextDeadline() has passed; calling it early is harmless.
    virtual void serviceTimers() = 0;
};

} // namespace pasteurizer::modbus
