#include "plant/include_dll.h"

#include "plant/run_error.h"

#include <string>

namespace pasteurizer {
namespace {

// A number as the error messages write it: a sign position first, blank for 0 and above.
std::string withSignPosition(long number) {
    return (number < 0 ? "" : " ") + std::to_string(number);
}

} // namespace

std::int16_t Include_dll::vbIn(std::int16_t port) {
    std::uint32_t value = 0;
    const bool ok = m_driver.read(static_cast<std::uint16_t>(port), value);
    if (!ok) {
        m_driver.stop();
        throw RunError(portAccessError, "Error calling vbIn\r\nPort is " + withSignPosition(port));
    }
    // The driver leaves 0 above the byte; keep the result a byte even if one does not.
    return static_cast<std::int16_t>(value & 0xFFU);
}

void Include_dll::vbOut(std::int16_t port, std::int32_t value) {
    const bool ok = m_driver.write(static_cast<std::uint16_t>(port), static_cast<std::uint32_t>(value));
    if (!ok) {
        m_driver.stop();
        throw RunError(portAccessError, "Error calling vbOut\r\nPort is " + withSignPosition(port) +
                                            "\r\nValue is " + withSignPosition(value));
    }
}

} // namespace pasteurizer
