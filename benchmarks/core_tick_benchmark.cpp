// The cost of the logic alone in one scan tick, on devices that do nothing: the window's own drawing,
// the port and the sound device are measured elsewhere.

#include "model/pasteurizer.h"
#include "plant/signal_map.h"

#include <benchmark/benchmark.h>

namespace pasteurizer {
namespace {

class IdlePort : public PortDriver {
public:
    Expected<void> start() override { return {}; }
    void stop() override {}
    bool read(std::uint16_t, std::uint32_t& value) override {
        value = status;
        return true;
    }
    bool write(std::uint16_t, std::uint32_t value) override {
        benchmark::DoNotOptimize(value);
        return true;
    }
    std::uint8_t status = signal::disconnectedStatus;
};

class IdleWindow : public Indicators {
public:
    void setText(Indicator, std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
    void setBackColor(Indicator, Colour colour) override { benchmark::DoNotOptimize(colour); }
    void setFillColor(Indicator, Colour colour) override { benchmark::DoNotOptimize(colour); }
};

class IdleSound : public Sound {
public:
    void PlayWaveCue(std::string_view, int, CueForm) override {}
    void PlayMidiFile(std::string_view) override {}
    void StopSound(SoundInstance) override {}
};

class FixedClock : public Clock {
public:
    [[nodiscard]] float secondsSinceMidnight() const override { return 43200.0F; }
};

struct Rig {
    IdlePort port;
    IdleWindow window;
    IdleSound sound;
    FixedClock clock;
    Pasteurizer plant{port, window, sound, clock};

    // A full tank held at the high limit: the tick writes both sensors and runs the clock.
    Rig() {
        (void)plant.Form_Load();
        port.status = signal::statusByteFor({.inletValve = true});
        for (int n = 0; n < 22; ++n) {
            plant.Timer1_Timer();
        }
        port.status = signal::statusByteFor({.heater = true});
        for (int n = 0; n < 90; ++n) {
            plant.Timer1_Timer();
        }
        port.status = signal::statusByteFor({.heater = true, .chiller = true});
    }
};

void BM_ScanTick(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        rig.plant.Timer1_Timer();
    }
}
BENCHMARK(BM_ScanTick);

void BM_ModelStep(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        rig.plant.ModelStep();
    }
}
BENCHMARK(BM_ModelStep);

void BM_PulseTick(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        rig.plant.Timer2Pulse_Timer();
    }
}
BENCHMARK(BM_PulseTick);

} // namespace
} // namespace pasteurizer
