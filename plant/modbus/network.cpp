/*
 * Turns text into addresses, endpoints and allow-list networks, converts endpoints to and from the
 * socket calls' structures, and opens the listening socket. The text parsers build on one another:
 * a list is split into networks, and networks and endpoints both hand their address part to
 * parseAddress(), so one malformed piece empties the whole result. The functions share no state
 * and can be called in any order. An IPv4 address leaves its last twelve bytes zero, which
 * whole-address comparisons rely on.
 */
#include "plant/modbus/network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pasteurizer::modbus {
namespace {

constexpr std::uint16_t defaultPort = 1502;

// The whole text must be the number: from_chars stops at the first character it can't use, so
// "80x" fails on the end check, and "65536" fails as out of range for a 16-bit port. A signed
// Number still accepts a minus sign, so callers check the range themselves.
template <typename Number> std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<IpAddress> parseAddress(std::string_view text) {
    // INET6_ADDRSTRLEN counts the terminating zero, hence >= and not >.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) {
        return std::nullopt;
    }
    // inet_pton needs a terminating zero, which a view into a longer text, such as the host part
    // of an endpoint, doesn't have.
    const std::string zeroEnded(text);
    IpAddress address;
    if (inet_pton(AF_INET, zeroEnded.c_str(), address.bytes.data()) == 1) {
        return address;
    }
    address.v6 = true;
    if (inet_pton(AF_INET6, zeroEnded.c_str(), address.bytes.data()) == 1) {
        return address;
    }
    return std::nullopt;
}

std::optional<IpAddress> addressOf(const sockaddr* peer) {
    const auto endpoint = endpointOf(peer);
    return endpoint ? std::optional(endpoint->address) : std::nullopt;
}

std::optional<Endpoint> endpointOf(const sockaddr* address) {
    Endpoint endpoint;
    if (address->sa_family == AF_INET) {
        sockaddr_in in{};
        // Copied rather than read through a cast pointer, which keeps clear of alignment and
        // aliasing trouble.
        std::memcpy(&in, address, sizeof in);
        std::memcpy(endpoint.address.bytes.data(), &in.sin_addr, 4);
        endpoint.port = ntohs(in.sin_port);
        return endpoint;
    }
    if (address->sa_family != AF_INET6) {
        return std::nullopt;
    }
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    endpoint.port = ntohs(in6.sin6_port);
    // An IPv4 peer on an IPv6 socket appears as ::ffff:a.b.c.d. It is unwrapped because
    // Network::contains() never matches across families, so an IPv4 entry would otherwise miss it.
    constexpr std::array<std::uint8_t, 12> v4MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(&in6.sin6_addr, v4MappedPrefix.data(), v4MappedPrefix.size()) == 0) {
        std::memcpy(endpoint.address.bytes.data(), reinterpret_cast<const std::uint8_t*>(&in6.sin6_addr) + 12,
                    4);
        return endpoint;
    }
    endpoint.address.v6 = true;
    std::memcpy(endpoint.address.bytes.data(), &in6.sin6_addr, 16);
    return endpoint;
}

SocketAddress socketAddressOf(const Endpoint& endpoint) {
    SocketAddress result;
    if (endpoint.address.v6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(endpoint.port);
        std::memcpy(&in6.sin6_addr, endpoint.address.bytes.data(), 16);
        std::memcpy(&result.storage, &in6, sizeof in6);
        result.length = sizeof in6;
    } else {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(endpoint.port);
        std::memcpy(&in.sin_addr, endpoint.address.bytes.data(), 4);
        std::memcpy(&result.storage, &in, sizeof in);
        result.length = sizeof in;
    }
    return result;
}

Listener listenOn(const Endpoint& at, int backlog) {
    Listener listener;
    const int fd =
        ::socket(at.address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        listener.error = errno;
        return listener;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const SocketAddress address = socketAddressOf(at);
    SocketAddress bound;
    // getsockname() reads this as the room available and overwrites it with the size used.
    bound.length = sizeof bound.storage;
    if (::bind(fd, address.get(), address.length) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound.storage), &bound.length) != 0) {
        // Saved before close(), which may change errno.
        listener.error = errno;
        ::close(fd);
        return listener;
    }
    listener.fd = fd;
    // Read back from the socket, since a requested port 0 is only settled by bind(). The optional
    // has a value: the socket was made as IPv4 or IPv6.
    listener.port = endpointOf(bound.get())->port;
    return listener;
}

std::string toString(const IpAddress& address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text.data(), text.size());
    return text.data();
}

bool isLoopback(const IpAddress& address) {
    if (!address.v6) {
        return address.bytes[0] == 127;
    }
    static constexpr std::array<std::uint8_t, 16> v6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return address.bytes == v6Loopback;
}

Endpoint defaultEndpoint() {
    return {*parseAddress("127.0.0.1"), defaultPort};
}

std::optional<Endpoint> parseEndpoint(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        // For "[::1]:1502" the "]:" is at 4, so the host is the 3 characters from 1 and the port
        // starts at 6.
        const auto close = text.find("]:");
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.find(':');
        // A second colon means an IPv6 address without brackets, where address and port can't be
        // told apart.
        if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
            return std::nullopt;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const auto address = parseAddress(host);
    const auto number = parseNumber<std::uint16_t>(port);
    if (!address || !number || (text.starts_with('[') && !address->v6)) {
        return std::nullopt;
    }
    return Endpoint{*address, *number};
}

std::string toString(const Endpoint& endpoint) {
    const std::string host = toString(endpoint.address);
    return (endpoint.address.v6 ? "[" + host + "]" : host) + ":" + std::to_string(endpoint.port);
}

bool Network::contains(const IpAddress& address) const {
    if (address.v6 != base.v6) {
        return false;
    }
    int bits = prefixLength;
    for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
        const unsigned mask = bits >= 8 ? 0xFFU : (0xFFU << (8 - bits)) & 0xFFU;
        if (((address.bytes[i] ^ base.bytes[i]) & mask) != 0) {
            return false;
        }
    }
    return true;
}

std::optional<Network> parseNetwork(std::string_view text) {
    const auto slash = text.find('/');
    const auto address = parseAddress(text.substr(0, slash));
    if (!address) {
        return std::nullopt;
    }
    const int maxLength = address->v6 ? 128 : 32;
    int length = maxLength;
    if (slash != std::string_view::npos) {
        const auto number = parseNumber<int>(text.substr(slash + 1));
        if (!number || *number < 0 || *number > maxLength) {
            return std::nullopt;
        }
        length = *number;
    }
    // Host bits set beyond the prefix are most likely a typing error: refuse rather than guess.
    const Network network{*address, length};
    Network exact{*address, maxLength};
    for (int bit = length; bit < maxLength; ++bit) {
        exact.base.bytes[static_cast<std::size_t>(bit / 8)] &=
            static_cast<std::uint8_t>(~(0x80U >> static_cast<unsigned>(bit % 8)));
    }
    if (exact.base != *address) {
        return std::nullopt;
    }
    return network;
}

std::optional<std::vector<Network>> parseAllowList(std::string_view text) {
    std::vector<Network> networks;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto network = parseNetwork(text.substr(0, comma));
        if (!network) {
            return std::nullopt;
        }
        networks.push_back(*network);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // After a trailing comma nothing is left and the loop would end as if the list were
        // complete, so it is refused here.
        if (comma != std::string_view::npos && text.empty()) {
            return std::nullopt;
        }
    }
    if (networks.empty()) {
        return std::nullopt;
    }
    return networks;
}

} // namespace pasteurizer::modbus
