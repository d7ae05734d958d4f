// What a plant of its own costs a scan tick: the logic's tick on the bench's own plant, on a plant file's
// (rates that carry part of a step, a drift toward the room, a hysteresis) and with the faults inside the
// physics that draw and count on every tick (a noisy temperature sensor, a chattering level sensor, a
// leak). Prints each against the bench's own plant as a ratio.

#include "model/pasteurizer.h"
#include "plant/signal_map.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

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

enum class Plant { BenchsOwn, File, NoiseFaults };

// A tank half full, filling and heating at once: every step of the level and thermal phases runs.
void scanTicks(benchmark::State& state, Plant kind) {
    IdlePort port;
    IdleWindow window;
    IdleSound sound;
    FixedClock clock;
    Pasteurizer plant{port, window, sound, clock};
    if (kind == Plant::File) {
        plant.physics().setParameters({.fillSteps = 0.7,
                                       .drainSteps = 1.3,
                                       .heating = 0.9,
                                       .chilling = 1.1,
                                       .sensorLevel = 14,
                                       .sensorOffBelow = 11,
                                       .ambientDrift = 0.05});
    }
    if (kind == Plant::NoiseFaults) {
        plant.physics().faults() = {.leakTicks = 7, .chatterTicks = 6, .noise = 3.0, .noiseSeed = 7};
    }
    (void)plant.Form_Load();
    port.status = signal::statusByteFor({.inletValve = true, .heater = true});
    std::uint32_t n = 0;
    for (auto _ : state) {
        // Fill, then drain, over and over: the level sensor switches, the temperature crosses the limits.
        port.status = signal::statusByteFor({.drainPump = (n / 40) % 2 == 1,
                                             .inletValve = (n / 40) % 2 == 0,
                                             .heater = (n / 200) % 2 == 0,
                                             .chiller = (n / 200) % 2 == 1});
        plant.Timer1_Timer();
        ++n;
    }
}

void BM_ScanTick_BenchsOwnPlant(benchmark::State& state) {
    scanTicks(state, Plant::BenchsOwn);
}
void BM_ScanTick_PlantFile(benchmark::State& state) {
    scanTicks(state, Plant::File);
}
void BM_ScanTick_NoiseFaults(benchmark::State& state) {
    scanTicks(state, Plant::NoiseFaults);
}
BENCHMARK(BM_ScanTick_BenchsOwnPlant)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ScanTick_PlantFile)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ScanTick_NoiseFaults)->Repetitions(5)->ReportAggregatesOnly(true);

// The console's report, and each benchmark's median time kept for the ratios.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                medians[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace
} // namespace pasteurizer

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    pasteurizer::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double own = reporter.medians["BM_ScanTick_BenchsOwnPlant"];
    if (own > 0) {
        for (const char* name : {"BM_ScanTick_PlantFile", "BM_ScanTick_NoiseFaults"}) {
            std::printf("%s / BM_ScanTick_BenchsOwnPlant (median CPU time): %.3f\n", name,
                        reporter.medians[name] / own);
        }
    }
    benchmark::Shutdown();
    return 0;
}
