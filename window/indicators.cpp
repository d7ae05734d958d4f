/*
 * Gives each indicator the name the window knows it by, from a table filled at compile time, so a
 * lookup is one array read. makeNames stores each name at the index of its enum value and
 * indicatorName reads it back. The entries are views of string literals, which last as long as the
 * program. Form1::build uses these names as keys to find the elements, so their spelling must
 * match the layout's.
 */
#include "window/indicators.h"

#include <array>
#include <string>

namespace pasteurizer {
namespace {

constexpr std::array<std::string_view, indicatorCount> makeNames() {
    std::array<std::string_view, indicatorCount> names{};
    // The slot comes from the enum value, so the order of these calls is free; an enumerator with
    // no call would keep an empty name.
    const auto put = [&names](Indicator id, std::string_view name) { names[static_cast<int>(id)] = name; };
    put(Indicator::D0, "D0");
    put(Indicator::Text_D0, "Text_D0");
    put(Indicator::Text_D2, "Text_D2");
    put(Indicator::Text_D3, "Text_D3");
    put(Indicator::Text_S4, "Text_S4");
    put(Indicator::Text_S5, "Text_S5");
    put(Indicator::Text_S6, "Text_S6");
    put(Indicator::Text_S7, "Text_S7");
    put(Indicator::Text_VALVE, "Text_VALVE");
    put(Indicator::text_PUMP, "text_PUMP");
    put(Indicator::Text_TEMPERATURE, "Text_TEMPERATURE");
    put(Indicator::Text_elapse, "Text_elapse");
    put(Indicator::VALVE, "VALVE");
    put(Indicator::PUMP, "PUMP");
    put(Indicator::LED_HEATER, "LED_HEATER");
    put(Indicator::LED_HI_LEVEL, "LED_HI_LEVEL");
    put(Indicator::LED_LO_LEVEL, "LED_LO_LEVEL");
    put(Indicator::LED_BOIL, "LED_BOIL");
    put(Indicator::LED_FREEZE, "LED_FREEZE");
    put(Indicator::SERVE_TUBE, "SERVE_TUBE");
    constexpr std::array<std::string_view, dropCount> drops{"DROP(0)", "DROP(1)", "DROP(2)"};
    for (int j = 0; j < dropCount; ++j) {
        put(DROP(j), drops[static_cast<std::size_t>(j)]);
    }
    constexpr std::array<std::string_view, levelBarCount> bars{
        "L(0)",  "L(1)",  "L(2)",  "L(3)",  "L(4)",  "L(5)",  "L(6)",  "L(7)",  "L(8)",  "L(9)",  "L(10)",
        "L(11)", "L(12)", "L(13)", "L(14)", "L(15)", "L(16)", "L(17)", "L(18)", "L(19)", "L(20)", "L(21)"};
    // L_0 has the value 23, so L(7) fills slot 30 and L(21) slot 44, just before Shape1 at 45.
    for (int i = 0; i < levelBarCount; ++i) {
        put(L(i), bars[static_cast<std::size_t>(i)]);
    }
    put(Indicator::Shape1, "Shape1");
    put(Indicator::Text_D1, "Text_D1");
    put(Indicator::Text_D4, "Text_D4");
    put(Indicator::Text_D5, "Text_D5");
    put(Indicator::txt_midi_file, "txt_midi_file");
    put(Indicator::LED_WAVE, "LED_WAVE");
    put(Indicator::LED_MIDI, "LED_MIDI");
    put(Indicator::LED_SILENCE, "LED_SILENCE");
    put(Indicator::LED_MANUAL, "LED_MANUAL");
    put(Indicator::LED_AUTO, "LED_AUTO");
    return names;
}

constexpr auto names = makeNames();

} // namespace

// There is no range check: id must be below indicatorCount.
std::string_view indicatorName(Indicator id) {
    return names[static_cast<std::size_t>(id)];
}

} // namespace pasteurizer
