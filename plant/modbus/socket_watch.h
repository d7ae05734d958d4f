#pragma once

namespace pasteurizer::modbus {

/// The program's event loop as the Modbus server needs it: it watches sockets for input and, when one
/// has some (or its peer has gone), calls the server's service(fd) on the loop's own thread.
class SocketWatch {
public:
    virtual ~SocketWatch() = default;

    /// Starts watching `fd` for input and hang-ups.
    virtual void watch(int fd) = 0;
    /// Stops watching `fd`; the server calls this before it closes the socket, whose number may then be
    /// reused at once for another one.
    virtual void unwatch(int fd) = 0;
};

} // namespace pasteurizer::modbus
