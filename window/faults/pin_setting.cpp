/*
 * Finds out which PIN setting applies and where it comes from. A non-empty environment value wins
 * and is kept as given; otherwise the TOML file's pin entry is used, which must parse as a salted
 * hash. No file or no entry gives a default PinSetting, while a malformed file or entry gives a
 * Failure with its line.
 */
#include "window/faults/pin_setting.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <toml++/toml.h>

namespace pasteurizer::faults {
namespace {

// Two digits make one byte, so "0aff" gives the bytes 10 and 255. Empty input gives an empty
// string, not a failure; callers check the length.
std::optional<std::string> bytesOfHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t n = 0; n < hex.size(); n += 2) {
        unsigned byte = 0;
        const auto [ptr, ec] = std::from_chars(hex.data() + n, hex.data() + n + 2, byte, 16);
        // The end pointer matters too: "1g" converts as 1 without an error but stops after one
        // character.
        if (ec != std::errc{} || ptr != hex.data() + n + 2) {
            return std::nullopt;
        }
        out += static_cast<char>(byte);
    }
    return out;
}

} // namespace

std::string faultConfigPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // An empty XDG_CONFIG_HOME counts as unset. Without HOME as well, the path is relative to the
    // working directory.
    const std::filesystem::path base = config != nullptr && *config != '\0' ? std::filesystem::path(config)
                                       : home != nullptr ? std::filesystem::path(home) / ".config"
                                                         : std::filesystem::path(".config");
    return (base / "pasteurizer-sim" / "faults.toml").string();
}

std::optional<PinHash> parsePinHash(const std::string& text) {
    constexpr std::string_view scheme = "pbkdf2-sha256:";
    if (!text.starts_with(scheme)) {
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(text).substr(scheme.size());
    const auto first = rest.find(':');
    // A missing first colon is carried into second, so one test covers both.
    const auto second = first == std::string_view::npos ? first : rest.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    PinHash out;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + first, out.iterations);
    const auto salt = bytesOfHex(rest.substr(first + 1, second - first - 1));
    const auto hash = bytesOfHex(rest.substr(second + 1));
    // Overflow sets ec, and trailing characters as in "12x" leave ptr short. The salt needs at
    // least 8 hex digits and the hash exactly 64, the 32 bytes of SHA-256. A further colon fails
    // as hex.
    if (ec != std::errc{} || ptr != rest.data() + first || out.iterations < 1 ||
        out.iterations > 10'000'000 || !salt || salt->size() < 4 || !hash || hash->size() != 32) {
        return std::nullopt;
    }
    out.salt = *salt;
    out.hash = *hash;
    return out;
}

Expected<PinSetting> readPinSetting(const char* environmentPin, const std::string& configPath) {
    PinSetting setting;
    if (environmentPin != nullptr && *environmentPin != '\0') {
        setting.from = PinSetting::From::Environment;
        setting.pin = environmentPin;
        return setting;
    }
    // With an error code exists() doesn't throw; a path that can't be examined is treated as
    // absent.
    std::error_code missing;
    if (!std::filesystem::exists(configPath, missing)) {
        return setting;
    }
    toml::table root;
    try {
        root = toml::parse_file(configPath);
    } catch (const toml::parse_error& e) {
        return Failure::at(configPath, static_cast<int>(e.source().begin.line), e.description());
    }
    const toml::node* pin = root.get("pin");
    if (pin == nullptr) {
        return setting;
    }
    const auto* text = pin->as_string();
    // A number such as pin = 1234 isn't a string and fails here. The parsed hash serves only as a
    // check; the text itself is stored.
    if (text == nullptr || !parsePinHash(text->get())) {
        return Failure::at(configPath, static_cast<int>(pin->source().begin.line),
                           "pin must be a salted hash, \"pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX\" "
                           "(docs/faults.md), never the PIN itself");
    }
    setting.from = PinSetting::From::File;
    setting.hash = text->get();
    return setting;
}

} // namespace pasteurizer::faults
