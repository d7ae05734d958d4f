/*
 * Gathers a run's signals into one RunSignals. The shown temperature and seconds change as soon as
 * setText receives text, while the status and data bytes are only remembered as they arrive.
 * sample() then decodes those bytes and reads the model, the clock and the plant, so the other
 * values stay as they were between samples.
 */
#include "run/signals/signal_sampler.h"

#include "model/plant_variant.h"
#include "plant/signal_map.h"
#include "run/run.h"

namespace pasteurizer {
namespace {

double bit(bool on) {
    return on ? 1.0 : 0.0;
}

} // namespace

// Until a first status byte is read, sample() decodes the outputs from disconnectedStatus.
SignalSampler::SignalSampler(const Run& run)
    : m_run(run)
    , m_status(signal::disconnectedStatus) {}

void SignalSampler::setText(Indicator id, std::string_view text) {
    m_shown.setText(id, text);
    m_signals.shown_temperature = m_shown.temperature();
    m_signals.seconds = m_shown.pasteurizingSeconds();
}

void SignalSampler::sample() {
    const ModelState& s = m_run.state();
    const signal::ControllerOutputs out = signal::outputsIn(m_status);
    m_signals.pump = bit(out.drainPump);
    m_signals.valve = bit(out.inletValve);
    m_signals.heater = bit(out.heater);
    m_signals.chiller = bit(out.chiller);
    for (std::size_t i = 0; i < m_signals.d.size(); ++i) {
        // Bit i goes to d[i]: a data byte of 0x05 sets d[0] and d[2] to 1 and the others to 0.
        m_signals.d[i] = bit(((static_cast<unsigned>(m_data) >> i) & 1U) != 0);
    }
    m_signals.level = s.i_fill;
    m_signals.temperature = s.temperature;
    m_signals.boiling = bit(s.oneshot_alarm_audio != 0);
    m_signals.freezing = bit(s.oneshot_freezing_audio != 0);
    m_signals.t = static_cast<double>(m_run.now().count()) / 1e6; // the scan tick's time, 0 at the start-up
    m_signals.tick = m_run.scans();
    samplePlant();
}

void SignalSampler::samplePlant() {
    const PlantParameters& plant = m_run.physics().parameters();
    m_signals.fill_rate = plant.fillSteps;
    m_signals.drain_rate = plant.drainSteps;
    m_signals.heating_rate = plant.heating;
    m_signals.chilling_rate = plant.chilling;
    m_signals.sensor_level = plant.sensorLevel;
    m_signals.start_temperature = plant.startTemperature;
    // The period is in microseconds: were it 60,000, 15 ticks would come to 0.9 s.
    const double secondsPerTick = static_cast<double>(scanPeriod.count()) / 1e6;
    const PlantTimes ticks = phaseTicks(plant);
    m_signals.fill_time = ticks.fillTicks * secondsPerTick;
    m_signals.heat_time = ticks.heatTicks * secondsPerTick;
    m_signals.chill_time = ticks.chillTicks * secondsPerTick;
    m_signals.drain_time = ticks.drainTicks * secondsPerTick;
}

} // namespace pasteurizer
