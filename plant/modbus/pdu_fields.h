// The fields of a Modbus frame as they travel: 16-bit values most significant byte first.
#pragma once

#include <cstdint>

namespace pasteurizer::modbus {

/// The 16-bit field that starts at `at`, most significant byte first.
constexpr unsigned word(const std::uint8_t* at) {
    return (static_cast<unsigned>(at[0]) << 8U) | at[1];
}

} // namespace pasteurizer::modbus
