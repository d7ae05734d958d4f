#pragma once

// The error numbers the fake devices fail with, by the names their notes and their environment
// variables use (EACCES, ENOENT, ...).

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

namespace pasteurizer::testing {

/// Every error a fake device can be told to fail with, by name.
inline const std::map<std::string, int>& errnoNames() {
    static const std::map<std::string, int> names{
        {"EACCES", EACCES}, {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"ENXIO", ENXIO},   {"ENODEV", ENODEV},
        {"EBUSY", EBUSY},   {"EINVAL", EINVAL}, {"EIO", EIO},       {"ENOTTY", ENOTTY}, {"EINTR", EINTR}};
    return names;
}

/// An error's name ("EBUSY"), or its number when it has none here.
inline std::string errnoName(int error) {
    for (const auto& [name, number] : errnoNames()) {
        if (number == error) {
            return name;
        }
    }
    return std::to_string(error);
}

/// The error an environment variable names; 0 when it is not set or names none.
inline int errnoFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) {
        return 0;
    }
    const auto found = errnoNames().find(value);
    return found == errnoNames().end() ? 0 : found->second;
}

} // namespace pasteurizer::testing
