/*
 * Picks two numbers out of the text on its way to the window. setText() parses the temperature and
 * the clock seconds through numberIn() before forwarding the text; without a window, every write
 * ends here.
 */
#include "model/window_readings.h"

#include <charconv>

namespace pasteurizer {
namespace {

// The whole text as a number; 0 when it is not one.
std::int32_t numberIn(std::string_view text) {
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Both tests are needed: "12x" parses as 12 without an error but leaves ptr short of end, so
    // the result is 0.
    return ec == std::errc{} && ptr == end ? value : 0;
}

} // namespace

void WindowReadings::setText(Indicator id, std::string_view text) {
    if (id == Indicator::Text_TEMPERATURE) {
        m_temperature = numberIn(text);
    } else if (id == Indicator::Text_elapse) {
        m_seconds = numberIn(text);
    }
    if (m_window != nullptr) {
        m_window->setText(id, text);
    }
}

void WindowReadings::setBackColor(Indicator id, Colour colour) {
    if (m_window != nullptr) {
        m_window->setBackColor(id, colour);
    }
}

void WindowReadings::setFillColor(Indicator id, Colour colour) {
    if (m_window != nullptr) {
        m_window->setFillColor(id, colour);
    }
}

} // namespace pasteurizer
