#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace pasteurizer::modbus {

/// An IPv4 or IPv6 address, bytes in network order. An IPv4 address uses the first four bytes.
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

/// A numeric address: "192.168.0.10", "::1". Empty when the text is not one (host names are not looked up).
std::optional<IpAddress> parseAddress(std::string_view text);

/// The address of a peer as accept() reports it; an IPv4 peer on an IPv6 socket comes back as IPv4.
std::optional<IpAddress> addressOf(const sockaddr* peer);

/// The address as text, for messages.
std::string toString(const IpAddress& address);

/// True for 127.0.0.0/8 and ::1: only programs on this machine can reach such an address.
bool isLoopback(const IpAddress& address);

/// Where the server listens.
struct Endpoint {
    IpAddress address;
    std::uint16_t port = 0;
};

/// The simulator's default: this machine only, the registered port's unprivileged twin.
Endpoint defaultEndpoint();

/// "ADDRESS:PORT", with an IPv6 address in brackets: "0.0.0.0:502", "[::1]:1502". Port 0 asks the system
/// for a free port. Empty when malformed.
std::optional<Endpoint> parseEndpoint(std::string_view text);

/// "ADDRESS:PORT" as parseEndpoint() reads it.
std::string toString(const Endpoint& endpoint);

/// An endpoint as the socket calls take it.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

/// The socket address of an endpoint; endpointOf() is its inverse.
SocketAddress socketAddressOf(const Endpoint& endpoint);

/// The endpoint of a socket address as accept() or getsockname() report it, an IPv4 peer on an IPv6
/// socket as IPv4; empty for a family other than IPv4 and IPv6.
std::optional<Endpoint> endpointOf(const sockaddr* address);

/// A listening TCP socket, or why there is none.
struct Listener {
    int fd = -1;            // non-blocking, closed on exec; -1 when it could not be made
    std::uint16_t port = 0; // the port it listens on: the one the system chose when port 0 was asked for
    int error = 0;          // the errno of the call that failed
};

/// A TCP socket bound to `at` (with SO_REUSEADDR, so that a restart need not wait for old connections
/// to time out) and listening with room for `backlog` connections not yet accepted.
Listener listenOn(const Endpoint& at, int backlog);

/// An address or a network of addresses: "192.168.1.20", "192.168.1.0/24", "fd00::/8".
struct Network {
    IpAddress base;
    int prefixLength = 0;

    /// True when the address lies in the network (an IPv4 address never lies in an IPv6 network).
    [[nodiscard]] bool contains(const IpAddress& address) const;
};

/// One address or network; empty when malformed (also when bits beyond the prefix are set).
std::optional<Network> parseNetwork(std::string_view text);

/// A comma-separated list of addresses and networks; empty when any item is malformed.
std::optional<std::vector<Network>> parseAllowList(std::string_view text);

} // namespace pasteurizer::modbus
