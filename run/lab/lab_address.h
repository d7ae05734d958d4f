#pragma once

#include "run/expected.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pasteurizer::lab {

/// Where the lab's broker is: --lab mqtt://HOST[:PORT] or mqtts://HOST[:PORT].
struct BrokerAddress {
    bool tls = false;
    std::string host;
    std::uint16_t port = 1883; // 8883 for mqtts unless given
};

/// Reads a --lab value; on a bad one, what is wrong with it.
Expected<BrokerAddress> parseBrokerAddress(std::string_view text);

/// Who the bench is on the lab's broker, and where that is (--lab and the options beside it).
struct LabSettings {
    BrokerAddress broker;
    std::string caFile; // mqtts: the certificate authority the broker's certificate is checked against
    std::string bench;  // the bench's name, the level of its topics
    std::string user;   // its user name on the broker
    std::string password;
    std::string port; // the state's "port": how the simulator reaches the controller ("virtual", ...)
};

/// Whether `name` is a good bench's name (one level of the lab's topics, and its user name on the
/// broker): letters, digits, '-' and '_', 1 to 64 of them, and neither "instructor" nor "viewer"; if
/// not, what is wrong with it.
Expected<void> checkBenchName(std::string_view name);

/// A host name turned into a bench name: every character that may not be in one becomes '-', cut to 64
/// characters; "bench" when nothing is left.
std::string benchNameFromHost(std::string_view host);

/// The bench's topics: "pasteurizer/NAME/" and the leaf.
inline std::string benchTopic(std::string_view bench, std::string_view leaf) {
    return "pasteurizer/" + std::string(bench) + "/" + std::string(leaf);
}

} // namespace pasteurizer::lab
