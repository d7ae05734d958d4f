/*
 * Keeps display pointers in a fixed array, the first m_count of them in use, and repeats each
 * indicator call on those in the order they were added.
 */
#include "run/indicator_fan_out.h"

#include <algorithm>

namespace pasteurizer {

bool IndicatorFanOut::add(Indicators& display) {
    if (m_count == capacity) {
        return false;
    }
    m_displays[m_count++] = &display;
    return true;
}

void IndicatorFanOut::remove(Indicators& display) {
    // std::remove closes the gap and keeps the order of the others. A display added twice goes
    // entirely, and without a match `kept` equals `end`, so the count stays.
    const auto end = m_displays.begin() + static_cast<std::ptrdiff_t>(m_count);
    const auto kept = std::remove(m_displays.begin(), end, &display);
    m_count = static_cast<std::size_t>(kept - m_displays.begin());
}

void IndicatorFanOut::setText(Indicator id, std::string_view text) {
    for (std::size_t n = 0; n < m_count; ++n) {
        m_displays[n]->setText(id, text);
    }
}

void IndicatorFanOut::setBackColor(Indicator id, Colour colour) {
    for (std::size_t n = 0; n < m_count; ++n) {
        m_displays[n]->setBackColor(id, colour);
    }
}

void IndicatorFanOut::setFillColor(Indicator id, Colour colour) {
    for (std::size_t n = 0; n < m_count; ++n) {
        m_displays[n]->setFillColor(id, colour);
    }
}

} // namespace pasteurizer
