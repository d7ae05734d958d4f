// The listening address and the allow list as they are given on the command line.

#include "plant/modbus/network.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace pasteurizer::modbus {
namespace {

TEST(ModbusEndpoint, ReadsAddressAndPortAndRefusesAnythingElse) {
    struct Case {
        const char* text;
        std::optional<std::string> endpoint; // as written back; empty: refused
    };
    // Accepted texts must come back unchanged. Port 0 is allowed and 65536 is one above the
    // largest. Host names are refused, and IPv6 needs brackets because "::1:1502" could be read as
    // an address without a port.
    const std::vector<Case> cases{
        {"127.0.0.1:1502", "127.0.0.1:1502"}, {"0.0.0.0:502", "0.0.0.0:502"},
        {"[::1]:1502", "[::1]:1502"},         {"[::]:0", "[::]:0"},
        {"127.0.0.1", std::nullopt},          {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},    {"127.0.0.1:-1", std::nullopt},
        {"127.0.0.1:15o2", std::nullopt},     {"localhost:1502", std::nullopt},
        {"::1:1502", std::nullopt},           {"[127.0.0.1]:1502", std::nullopt},
        {"[::1]1502", std::nullopt},          {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto endpoint = parseEndpoint(c.text);
        // Turning a refusal into an empty optional lets one comparison cover both outcomes.
        EXPECT_EQ(endpoint ? std::optional(toString(*endpoint)) : std::nullopt, c.endpoint) << c.text;
    }
    EXPECT_EQ(toString(defaultEndpoint()), "127.0.0.1:1502");
}

TEST(ModbusAllowList, AdmitsExactlyTheListedAddressesAndNetworks) {
    struct Case {
        const char* list;
        const char* peer;
        bool admitted;
    };
    // The /12 prefix ends inside the second byte: it fixes the upper four bits of 16, so 172.16 to
    // 172.31 belong and 172.32 does not. The last two cases show that an address never matches a
    // network of the other family.
    const std::vector<Case> cases{
        {"192.168.1.20", "192.168.1.20", true},
        {"192.168.1.20", "192.168.1.21", false},
        {"192.168.1.0/24", "192.168.1.254", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"10.0.0.0/8,192.168.1.20", "10.200.3.4", true},
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"0.0.0.0/0", "8.8.8.8", true},
        {"fd00::/8", "fd12::1", true},
        {"fd00::/8", "fe80::1", false},
        {"fd00::/8", "10.0.0.1", false},
        {"10.0.0.0/8", "::1", false},
    };
    for (const auto& c : cases) {
        const auto list = parseAllowList(c.list);
        ASSERT_TRUE(list) << c.list;
        const auto peer = parseAddress(c.peer);
        ASSERT_TRUE(peer) << c.peer;
        // One matching network is enough, wherever it stands in the list.
        bool admitted = false;
        for (const Network& network : *list) {
            admitted = admitted || network.contains(*peer);
        }
        EXPECT_EQ(admitted, c.admitted) << c.list << " / " << c.peer;
    }
}

TEST(ModbusAllowList, RefusesMalformedLists) {
    for (const char* list : {"", ",", "10.0.0.0/8,", "10.0.0.1/8", "10.0.0.0/33", "10.0.0.0/", "fd00::/129",
                             "10.0.0.0/8 ", "host.example", "10.0.0.0/-1"}) {
        EXPECT_FALSE(parseAllowList(list)) << '"' << list << '"';
    }
}

TEST(ModbusAllowList, KnowsLoopback) {
    EXPECT_TRUE(isLoopback(*parseAddress("127.0.0.1")));
    EXPECT_TRUE(isLoopback(*parseAddress("127.255.0.9")));
    EXPECT_TRUE(isLoopback(*parseAddress("::1")));
    EXPECT_FALSE(isLoopback(*parseAddress("0.0.0.0")));
    EXPECT_FALSE(isLoopback(*parseAddress("::")));
    EXPECT_FALSE(isLoopback(*parseAddress("192.168.1.1")));
}

TEST(ModbusListener, ListensOnIPv4AndIPv6AndNamesThePortTheSystemChose) {
    for (const char* at : {"127.0.0.1:0", "[::1]:0"}) {
        // Port 0 asks the system for a free port, so the test cannot collide with a server already
        // running.
        const Endpoint asked = *parseEndpoint(at);
        const Listener listener = listenOn(asked, 4);
        ASSERT_GE(listener.fd, 0) << at << ": " << listener.error;
        ASSERT_NE(listener.port, 0) << at;
        // A client reaches it where it says it listens: the socket address is endpointOf()'s inverse.
        const Endpoint there{asked.address, listener.port};
        const SocketAddress address = socketAddressOf(there);
        EXPECT_EQ(toString(*endpointOf(address.get())), toString(there)) << at;
        // The family comes from the converted address, so the same lines serve IPv4 and IPv6.
        const int client = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // This succeeds without an accept(), because the kernel completes the handshake for a
        // listening socket by itself.
        EXPECT_EQ(::connect(client, address.get(), address.length), 0) << at;
        ::close(client);
        ::close(listener.fd);
    }
    const Listener taken = listenOn(*parseEndpoint("192.0.2.1:0"), 4);
    EXPECT_EQ(taken.fd, -1) << "an address this machine does not have";
    EXPECT_EQ(taken.error, EADDRNOTAVAIL);
}

} // namespace
} // namespace pasteurizer::modbus
