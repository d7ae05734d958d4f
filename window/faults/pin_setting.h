#pragma once

#include "run/expected.h"

#include <optional>
#include <string>

namespace pasteurizer::faults {

/// Where the instructor's fault panel gets its PIN: the environment (PASTEURIZER_FAULT_PIN, in the
/// clear, for a session the instructor starts) before the configuration file (faults.toml, a salted
/// hash only). No PIN anywhere: the panel opens without one.
struct PinSetting {
    enum class From { Nowhere, Environment, File };
    From from = From::Nowhere;
    std::string pin;  // From::Environment: the PIN itself
    std::string hash; // From::File: "pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX"

    [[nodiscard]] bool required() const { return from != From::Nowhere; }
};

/// The name of the environment variable that holds a PIN.
inline constexpr const char* pinVariable = "PASTEURIZER_FAULT_PIN";

/// The configuration file: $XDG_CONFIG_HOME/pasteurizer-sim/faults.toml, or ~/.config/... without it.
std::string faultConfigPath();

/// Reads the PIN setting from `environmentPin` (null or empty: none) and the file at `configPath` (may
/// be missing). On a file that holds a PIN in any other form than a well-formed hash, "FILE:LINE: reason":
/// the panel then stays locked.
Expected<PinSetting> readPinSetting(const char* environmentPin, const std::string& configPath);

/// The parts of a hash setting; empty when it is not "pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX" with
/// 1 to 10 000 000 iterations, a salt of 4 bytes or more and a hash of 32 bytes.
struct PinHash {
    unsigned iterations = 0;
    std::string salt; // bytes
    std::string hash; // bytes
};
std::optional<PinHash> parsePinHash(const std::string& text);

} // namespace pasteurizer::faults
