#pragma once

// A lab's defaults: the settings a lab makes once for every run on its PCs (the port, the Modbus server's
// address and allow-list, the fault panel's PIN hash, the sound), read from TOML files before the command
// line, which wins over them.

#include "run/expected.h"

#include <string>
#include <vector>

namespace pasteurizer::lab_defaults {

/// The lab's file, kept across upgrades of the package (a literal, for the help text too).
#define PASTEURIZER_SYSTEM_DEFAULTS "/etc/pasteurizer-sim/defaults.toml"
inline constexpr const char* systemFile = PASTEURIZER_SYSTEM_DEFAULTS;

/// One setting of a defaults file as the command line would give it: the option ("port", "modbus-address",
/// "modbus-allow", "fault-pin-hash", "sound" or "no-sound"), its value (empty for a flag), and the key it
/// came from with its "FILE:LINE".
struct Setting {
    std::string key;
    std::string option;
    std::string value;
    std::string where;
};

/// The settings of every file read; a key set in a later file replaces the earlier file's.
struct Defaults {
    std::vector<Setting> settings;

    /// The setting of `key`; null when no file sets it.
    [[nodiscard]] const Setting* find(const std::string& key) const;
};

/// The user's file: $XDG_CONFIG_HOME/pasteurizer-sim/defaults.toml, or ~/.config/... when that is unset.
/// Empty when neither variable is set.
std::string userFile(const char* xdgConfigHome, const char* home);

/// The files read when the command line names none: the lab's, then the user's.
std::vector<std::string> standardFiles(const char* xdgConfigHome, const char* home);

/// Reads `files` in order, skipping those that do not exist (`mustExist`: a missing file is an error). A
/// file with a TOML syntax error, an unknown key, a value of the wrong type or a bad value gives
/// "FILE:LINE: reason".
Expected<Defaults> read(const std::vector<std::string>& files, bool mustExist);

/// The keys a defaults file may set, as a message lists them.
std::string knownKeys();

} // namespace pasteurizer::lab_defaults
