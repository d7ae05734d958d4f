#pragma once

#include "model/window_readings.h"
#include "run/run_observer.h"
#include "run/signals/run_signals.h"
#include "window/indicators.h"

#include <cstdint>

namespace pasteurizer {

class Run;

/// Takes a run's signals into a RunSignals, for the conditions bound to it: the controller's outputs as
/// the plant read them, its inputs as last written, the model's level, temperature and lamps, the
/// temperature and seconds as the window shows them, and the run's time and scan tick as the run stands.
/// It follows the run as a display and an observer (added to the run, or fed by one that is) and samples
/// when asked.
class SignalSampler final : public Indicators, public RunObserver {
public:
    /// Samples `run`, which must outlive it.
    explicit SignalSampler(const Run& run);

    // The shown values, from the logic's writes to the window.
    void setText(Indicator id, std::string_view text) override;
    void setBackColor(Indicator /*id*/, Colour /*colour*/) override {}
    void setFillColor(Indicator /*id*/, Colour /*colour*/) override {}

    // The run as it goes.
    void statusRead(std::uint8_t status) override { m_status = status; }
    void dataWritten(std::uint8_t data) override { m_data = data; }

    /// Takes the signals as the run stands now into values().
    void sample();
    /// The signals as the last sample took them; their doubles stay where they are for the sampler's life.
    [[nodiscard]] const RunSignals& values() const { return m_signals; }

private:
    void samplePlant();

    const Run& m_run;
    RunSignals m_signals;
    WindowReadings m_shown; // the temperature and the pasteurizing seconds as the window shows them
    std::uint8_t m_status;
    std::uint8_t m_data = 0;
};

} // namespace pasteurizer
