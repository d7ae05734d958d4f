#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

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
