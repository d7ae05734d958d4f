/*
 * Takes a --lab value apart into scheme, host and port, and checks or makes bench names. In
 * parseBrokerAddress() the scheme sets TLS and the default port, which a port in the text then
 * replaces. benchNameFromHost() ends with checkBenchName(), so a derived name keeps the same rule
 * as one that is given.
 */
#include "run/lab/lab_address.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace pasteurizer::lab {
namespace {

constexpr std::size_t longestName = 64;

bool nameCharacter(char c) {
    // Written out as ASCII ranges, so the answer does not depend on the locale and the bytes of an
    // accented letter are refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

Expected<BrokerAddress> parseBrokerAddress(std::string_view text) {
    const std::string usage = "--lab takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT], such as "
                              "mqtt://lab-server or mqtts://lab-server:8883, not \"" +
                              std::string(text) + "\"";
    BrokerAddress address;
    std::string_view rest;
    if (text.starts_with("mqtt://")) {
        rest = text.substr(7);
    } else if (text.starts_with("mqtts://")) {
        rest = text.substr(8);
        address.tls = true;
        address.port = 8883;
    } else {
        return Failure(usage);
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    std::string_view host = rest;
    std::optional<std::string_view> port;
    // The address has colons of its own, so the brackets mark where it ends; after them comes
    // nothing or ":PORT".
    if (rest.starts_with('[')) { // an IPv6 address: [::1]:1883
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            return Failure(usage);
        }
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return Failure(usage);
            }
            port = after.substr(1);
        }
    } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty() || host.find_first_of("/@?# ") != std::string_view::npos) {
        return Failure(usage);
    }
    address.host = std::string(host);
    // "lab:" has a port that is present but empty, and is refused instead of getting the default.
    if (port) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        // from_chars stops at the first character that is no digit, so "1883x" parses as 1883 and
        // is caught by comparing `end`. `value` is wider than the port, so that 70000 is seen as
        // too large before the cast.
        if (port->empty() || error != std::errc() || end != port->data() + port->size() || value == 0 ||
            value > 65535) {
            return Failure("--lab: the port is a number from 1 to 65535, not \"" + std::string(*port) +
                           "\" in \"" + std::string(text) + "\"");
        }
        address.port = static_cast<std::uint16_t>(value);
    }
    return address;
}

Expected<void> checkBenchName(std::string_view name) {
    const std::string shown = "\"" + std::string(name.substr(0, 80)) + "\"";
    if (name.empty() || name.size() > longestName || !std::all_of(name.begin(), name.end(), nameCharacter)) {
        return Failure("a bench's name is 1 to 64 letters, digits, '-' and '_', such as bench-07, not " +
                       shown);
    }
    // The comparison is exact: "Viewer" passes.
    if (name == "instructor" || name == "viewer") {
        return Failure(shown + " is a user of the lab's broker, not a bench: choose another name");
    }
    return {};
}

std::string benchNameFromHost(std::string_view host) {
    // Cut first, so the length can no longer fail the check below; what still can is an empty host
    // or a reserved name. "lab.pc 3" becomes "lab-pc-3".
    std::string name(host.substr(0, longestName));
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !nameCharacter(c); }, '-');
    if (name.empty() || !checkBenchName(name)) {
        return "bench";
    }
    return name;
}

} // namespace pasteurizer::lab
