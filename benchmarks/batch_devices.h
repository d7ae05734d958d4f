#pragma once

// The devices the measuring programs run the logic on: a controller that runs batch after batch, no
// sound, no window, and a clock that stands still.

#include "model/clock.h"
#include "plant/port_driver.h"
#include "plant/signal_map.h"
#include "sound/sound.h"
#include "window/indicators.h"

namespace pasteurizer::benchmarking {

/// A controller that runs one batch every 300 ticks: inlet valve, heater, chiller, drain pump.
class BatchPort : public PortDriver {
public:
    Expected<void> start() override { return {}; }
    void stop() override {}
    bool read(std::uint16_t /*port*/, std::uint32_t& value) override {
        const int t = m_tick++ % 300;
        value = signal::statusByteFor({t >= 270 && t < 295, t < 22, t >= 22 && t < 120, t >= 120 && t < 270});
        return true;
    }
    bool write(std::uint16_t /*port*/, std::uint32_t /*value*/) override { return true; }

private:
    int m_tick = 0;
};

/// No sound device.
class NoSound : public Sound {
public:
    void PlayWaveCue(std::string_view /*file*/, int /*plays*/, CueForm /*form*/) override {}
    void PlayMidiFile(std::string_view /*file*/) override {}
    void StopSound(SoundInstance /*instance*/) override {}
};

/// No window: every indicator write is dropped.
class NoWindow : public Indicators {
public:
    void setText(Indicator /*id*/, std::string_view /*text*/) override {}
    void setBackColor(Indicator /*id*/, Colour /*colour*/) override {}
    void setFillColor(Indicator /*id*/, Colour /*colour*/) override {}
};

/// Noon, always.
class FixedClock : public Clock {
public:
    [[nodiscard]] float secondsSinceMidnight() const override { return 43200.0F; }
};

} // namespace pasteurizer::benchmarking
