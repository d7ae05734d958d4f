/*
 * Turns defaults files in TOML into option-and-value pairs in the form the command line uses.
 * read() takes the files in order, and readFile() looks each top-level key up in the `keys` table,
 * whose function checks the TOML value and fills in a Setting. A Setting is stored only once its
 * check has passed. The first failure ends the whole read, so a caller gets either the settings of
 * all the files or one message.
 */
#include "app/lab_defaults.h"

#include "app/port_choice.h"
#include "run/lab/lab_address.h"
#include "window/faults/pin_setting.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <toml++/toml.h>

namespace pasteurizer::lab_defaults {
namespace {

// What one key accepts: its check turns the TOML value into the option and its value, or says why not.
struct Key {
    // Compared exactly, case included, with the key in the file.
    const char* name;
    // Fills in `option` and `value` only: readFile() has already set `key` and `where`, and it
    // puts the place in front of a failure, so these messages carry none.
    Expected<void> (*read)(const toml::node& value, Setting& setting);
};

// Words that end a message's "not ...": integers and floats are both "a number", and TOML's date
// and time types share the default.
std::string typeName(const toml::node& value) {
    switch (value.type()) {
    case toml::node_type::string:
        return "a string";
    case toml::node_type::boolean:
        return "true or false";
    case toml::node_type::integer:
    case toml::node_type::floating_point:
        return "a number";
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    default:
        return "a date or time";
    }
}

Expected<void> readPort(const toml::node& value, Setting& setting) {
    const auto* text = value.as_string();
    if (text == nullptr) {
        return Failure("port takes a string such as \"ppdev\" or \"modbus:0.0.0.0:1502\", not " +
                       typeName(value));
    }
    // The parsed choice serves only as the check; the Setting keeps the text as written.
    auto choice = parsePortChoice(text->get());
    if (!choice) {
        return Failure("port = \"" + shownArgument(text->get()) + "\": " + choice.error().message());
    }
    setting.option = "port";
    setting.value = text->get();
    return {};
}

Expected<void> readModbusAddress(const toml::node& value, Setting& setting) {
    const auto* text = value.as_string();
    const bool wellFormed = text != nullptr && parsePortChoice("modbus:" + text->get()).has_value();
    if (!wellFormed || text->get().empty()) {
        return Failure("modbus-address takes the address and port a plain --port modbus listens on, such as "
                       "\"0.0.0.0:1502\" or \"[::]:1502\", not " +
                       (text == nullptr ? typeName(value) : "\"" + shownArgument(text->get()) + "\""));
    }
    setting.option = "modbus-address";
    setting.value = text->get();
    return {};
}

Expected<void> readModbusAllow(const toml::node& value, Setting& setting) {
    std::vector<std::string> entries;
    if (const auto* text = value.as_string()) {
        entries.push_back(text->get());
    } else if (const auto* array = value.as_array()) {
        for (const toml::node& entry : *array) {
            if (!entry.is_string()) {
                return Failure("modbus-allow takes strings, not " + typeName(entry));
            }
            entries.push_back(*entry.value<std::string>());
        }
    } else {
        return Failure(
            "modbus-allow takes a list of addresses or networks, such as [\"192.168.10.0/24\"], not " +
            typeName(value));
    }
    std::string joined;
    for (const std::string& entry : entries) {
        const bool empty = entry.empty();
        // Checked as the option checks it, where the build takes the option.
        const PortOption* option = builtPortKinds().option("modbus-allow");
        // Without the option in this build, or without a check on it, only an empty entry is
        // refused.
        const bool bad =
            empty || (option != nullptr && option->accepts != nullptr && !option->accepts(entry));
        if (bad) {
            return Failure("modbus-allow takes addresses or networks such as \"192.168.10.5\" or "
                           "\"192.168.20.0/24\", "
                           "not \"" +
                           shownArgument(entry) + "\"");
        }
        joined += (joined.empty() ? "" : ",") + entry;
    }
    // Only an array with no entries gets here with nothing joined, since an empty string has
    // already failed above.
    if (joined.empty()) {
        return Failure("modbus-allow is an empty list: name at least one address or network");
    }
    setting.option = "modbus-allow";
    setting.value = joined;
    return {};
}

// The message leaves out the value it refuses, unlike those of the other keys, so a PIN written
// here by mistake is not printed.
Expected<void> readFaultPinHash(const toml::node& value, Setting& setting) {
    const auto* text = value.as_string();
    if (text == nullptr || !faults::parsePinHash(text->get())) {
        return Failure("fault-pin-hash must be a salted hash, \"pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX\" "
                       "(docs/faults.md), never the PIN itself");
    }
    setting.option = "fault-pin-hash";
    setting.value = text->get();
    return {};
}

Expected<void> readSound(const toml::node& value, Setting& setting) {
    // value_exact converts nothing, so sound = 1 and sound = "true" both fail.
    const auto on = value.value_exact<bool>();
    if (!on) {
        return Failure("sound takes true or false, not " + typeName(value));
    }
    // The answer is in the option's name and `value` stays empty: false gives "no-sound". The key
    // is "sound" either way, so a later file's true still replaces an earlier false.
    setting.option = *on ? "sound" : "no-sound";
    return {};
}

// The lab's broker: lab = "mqtt://lab-server", checked as --lab checks it.
Expected<void> readLab(const toml::node& value, Setting& setting) {
    const auto* text = value.as_string();
    if (text == nullptr) {
        return Failure("lab takes a string such as \"mqtt://lab-server\", not " + typeName(value));
    }
    auto address = lab::parseBrokerAddress(text->get());
    if (!address) {
        return Failure("lab = \"" + shownArgument(text->get()) + "\": " + address.error().message());
    }
    setting.option = "lab";
    setting.value = text->get();
    return {};
}

// A file's path for an option beside lab (lab-ca, lab-password-file), checked when the run starts.
template <const char* Name> Expected<void> readLabFile(const toml::node& value, Setting& setting) {
    const auto* text = value.as_string();
    if (text == nullptr || text->get().empty()) {
        return Failure(std::string(Name) + " takes a file's path, not " + typeName(value));
    }
    setting.option = Name;
    setting.value = text->get();
    return {};
}
// Named arrays, because a string literal cannot be a template argument; each gives readLabFile an
// instance that knows its own key.
constexpr char labCa[] = "lab-ca";
constexpr char labPasswordFile[] = "lab-password-file";

// The single list of accepted keys: the lookup in readFile() and the text of knownKeys() both
// follow it, so a new key needs an entry here and its function.
constexpr std::array keys{
    Key{"port", readPort},
    Key{"modbus-address", readModbusAddress},
    Key{"modbus-allow", readModbusAllow},
    Key{"fault-pin-hash", readFaultPinHash},
    Key{"sound", readSound},
    Key{"lab", readLab},
    Key{"lab-ca", readLabFile<labCa>},
    Key{"lab-password-file", readLabFile<labPasswordFile>},
};

// Uses the line where the value begins, so an array spread over several lines is reported at its
// first.
std::string where(const std::string& file, const toml::source_region& source) {
    return file + ":" + std::to_string(source.begin.line);
}

// One file's settings into `defaults`, replacing those of the same key; fails when it is wrong.
Expected<void> readFile(const std::string& file, Defaults& defaults) {
    toml::table root;
    try {
        // The parser throws for a syntax error and also for a file it cannot open; both become a
        // Failure here.
        root = toml::parse_file(file);
    } catch (const toml::parse_error& e) {
        return Failure::in(where(file, e.source()), e.description());
    }
    // A toml::table iterates in the order of its key names, not of the file, so of two bad keys
    // the first by name is reported. Tables are not descended into: a [lab] heading reaches
    // readLab() as a table and fails on its type.
    for (const auto& [name, value] : root) {
        const std::string_view keyName = name.str();
        const auto* key =
            std::find_if(keys.begin(), keys.end(), [keyName](const Key& k) { return keyName == k.name; });
        if (key == keys.end()) {
            return Failure::in(where(file, value.source()), "unknown key \"" + shownArgument(keyName) +
                                                                "\" (a defaults file sets " + knownKeys() +
                                                                ")");
        }
        Setting setting{key->name, {}, {}, where(file, value.source())};
        if (auto read = key->read(value, setting); !read) {
            return Failure::in(setting.where, read.error().message());
        }
        // Keeps at most one Setting for a key: port = "ppdev" in the first file and port =
        // "virtual" in the second leave only "virtual", at the end of the list. The erase comes
        // before the push, which moves `setting` away.
        std::erase_if(defaults.settings, [&](const Setting& s) { return s.key == setting.key; });
        defaults.settings.push_back(std::move(setting));
    }
    return {};
}

} // namespace

// The pointer goes into `settings` and holds only until that vector changes.
const Setting* Defaults::find(const std::string& key) const {
    const auto found =
        std::find_if(settings.begin(), settings.end(), [&](const Setting& s) { return s.key == key; });
    return found == settings.end() ? nullptr : &*found;
}

std::string userFile(const char* xdgConfigHome, const char* home) {
    // Only an absolute path counts. With XDG_CONFIG_HOME "conf" and HOME "/home/lab", the result
    // is /home/lab/.config/pasteurizer-sim/defaults.toml.
    if (xdgConfigHome != nullptr && *xdgConfigHome == '/') {
        return (std::filesystem::path(xdgConfigHome) / "pasteurizer-sim" / "defaults.toml").string();
    }
    if (home != nullptr && *home != '\0') {
        return (std::filesystem::path(home) / ".config" / "pasteurizer-sim" / "defaults.toml").string();
    }
    return {};
}

// The user's file comes last so that its keys win; without a user path the list holds the system
// file alone.
std::vector<std::string> standardFiles(const char* xdgConfigHome, const char* home) {
    std::vector<std::string> files{systemFile};
    if (std::string user = userFile(xdgConfigHome, home); !user.empty()) {
        files.push_back(std::move(user));
    }
    return files;
}

Expected<Defaults> read(const std::vector<std::string>& files, bool mustExist) {
    Defaults defaults;
    for (const std::string& file : files) {
        std::error_code error;
        // This overload reports through `error` instead of throwing, and returns false then too,
        // so a path that cannot be examined counts as missing.
        if (!std::filesystem::exists(file, error)) {
            if (mustExist) {
                return Failure::in(file, "no such defaults file");
            }
            continue;
        }
        if (auto readOne = readFile(file, defaults); !readOne) {
            return std::move(readOne).error();
        }
    }
    return defaults;
}

std::string knownKeys() {
    std::string list;
    for (const Key& key : keys) {
        list += (list.empty() ? "" : ", ") + std::string(key.name);
    }
    return list;
}

} // namespace pasteurizer::lab_defaults
