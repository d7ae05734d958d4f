// The handlers of the two hidden service panels: manual toggles of D1..D5 and the modes.

#include "window/service_panels.h"

namespace pasteurizer {

using namespace colour;

// A toggle decides from its line-state flag alone, never from the image: after a model reset the two
// disagree for D4 and D5, and then a click changes the indicator without changing the line.
void ServicePanels::toggleInput(std::int16_t& flag, Indicator indicator, Colour onColour,
                                signal::DataLine line) {
    if (flag == 0) {
        window.setBackColor(indicator, onColour);
        flag = 1;
        window.setText(indicator, "1");
        image.set(line);
    } else {
        window.setBackColor(indicator, WindowBackground);
        flag = 0;
        window.setText(indicator, "0");
        image.clear(line);
    }
}

void ServicePanels::D1_Click() {
    toggleInput(state_D1, Indicator::Text_D1, orange, signal::D1);
}

void ServicePanels::D2_Click() {
    toggleInput(state_D2, Indicator::Text_D2, green, signal::D2);
}

void ServicePanels::D3_Click() {
    toggleInput(state_D3, Indicator::Text_D3, green, signal::D3);
}

void ServicePanels::D4_Click() {
    toggleInput(state_D4, Indicator::Text_D4, green, signal::D4);
}

void ServicePanels::D5_Click() {
    toggleInput(state_D5, Indicator::Text_D5, green, signal::D5);
}

void ServicePanels::cmd_AUTO_Click() {
    window.setBackColor(Indicator::LED_AUTO, green);
    window.setBackColor(Indicator::LED_MANUAL, black);
    window.setFillColor(Indicator::Shape1, WindowBackground);
}

void ServicePanels::cmd_MANUAL_Click() {
    window.setBackColor(Indicator::LED_MANUAL, yellow);
    window.setBackColor(Indicator::LED_AUTO, black);
}

} // namespace pasteurizer
