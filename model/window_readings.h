#pragma once

#include "model/model_state.h"
#include "plant/plant_readings.h"
#include "window/indicators.h"

#include <cstdint>

namespace pasteurizer {

/// Sits between the logic and the window, or beside the window as its observer: every write goes on to
/// the window unchanged, and the temperature and the pasteurizing seconds are kept exactly as the window
/// was told to show them.
class WindowReadings final : public Indicators, public PlantReadings {
public:
    /// Beside the window: it only keeps what it is told.
    WindowReadings() = default;
    /// Between the logic and `window`, which must outlive it.
    explicit WindowReadings(Indicators& window)
        : m_window(&window) {}

    /// Where the level comes from: the plant's model state, which must outlive this object.
    void setModel(const ModelState& state) { m_model = &state; }

    void setText(Indicator id, std::string_view text) override;
    void setBackColor(Indicator id, Colour colour) override;
    void setFillColor(Indicator id, Colour colour) override;

    /// `i_fill`; 0 before setModel().
    [[nodiscard]] std::int32_t level() const override { return m_model == nullptr ? 0 : m_model->i_fill; }
    /// The number in `Text_TEMPERATURE`; 0 before the window shows one.
    [[nodiscard]] std::int32_t temperature() const override { return m_temperature; }
    /// The number in `Text_elapse`; 0 before the window shows one.
    [[nodiscard]] std::int32_t pasteurizingSeconds() const override { return m_seconds; }

private:
    Indicators* m_window = nullptr;
    const ModelState* m_model = nullptr;
    std::int32_t m_temperature = 0;
    std::int32_t m_seconds = 0;
};

} // namespace pasteurizer
