// The handlers of the two hidden service panels: manual toggles of D1..D5, the second reset, the modes.

#include "model/pasteurizer.h"

namespace pasteurizer {

using namespace colour;

// A toggle decides from its line-state flag alone, never from the image: after a model reset the two
// disagree for D4 and D5, and then a click changes the indicator without changing the line.
void Pasteurizer::toggleInput(std::int16_t& flag, Indicator indicator, Colour onColour,
                              signal::DataLine line) {
    if (flag == 0) {
        m_window.setBackColor(indicator, onColour);
        flag = 1;
        m_window.setText(indicator, "1");
        m_image.set(line);
    } else {
        m_window.setBackColor(indicator, WindowBackground);
        flag = 0;
        m_window.setText(indicator, "0");
        m_image.clear(line);
    }
}

void Pasteurizer::D1_Click() {
    toggleInput(m_s.state_D1, Indicator::Text_D1, orange, signal::D1);
}

void Pasteurizer::D2_Click() {
    toggleInput(m_s.state_D2, Indicator::Text_D2, green, signal::D2);
}

void Pasteurizer::D3_Click() {
    toggleInput(m_s.state_D3, Indicator::Text_D3, green, signal::D3);
}

void Pasteurizer::D4_Click() {
    toggleInput(m_s.state_D4, Indicator::Text_D4, green, signal::D4);
}

void Pasteurizer::D5_Click() {
    toggleInput(m_s.state_D5, Indicator::Text_D5, green, signal::D5);
}

void Pasteurizer::cmd_ResetModel_Click() {
    ClearModel();
}

// Like the model reset, but every controller input goes low (D4, D5 and D6 too), and the clock's display,
// the START face, the high-level lamp, the S lines' flags, the greeting and the valve cue are left alone.
void Pasteurizer::ClearModel() {
    resetLinesAndLevel(signal::clearedImage);
}

void Pasteurizer::cmd_AUTO_Click() {
    m_window.setBackColor(Indicator::LED_AUTO, green);
    m_window.setBackColor(Indicator::LED_MANUAL, black);
    m_window.setFillColor(Indicator::Shape1, WindowBackground);
}

void Pasteurizer::cmd_MANUAL_Click() {
    m_window.setBackColor(Indicator::LED_MANUAL, yellow);
    m_window.setBackColor(Indicator::LED_AUTO, black);
}

} // namespace pasteurizer
