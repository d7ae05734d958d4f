// What starting and stopping a sound costs the caller's thread (the window's), with the mixer running.
//
// Each call is timed alone, 60 ms apart like the scan ticks, while the mixer plays into SDL's disk
// driver at the speed of real time (output to /dev/null). To time a real sound card instead, run with
// SDL_AUDIODRIVER set (pulseaudio, pipewire or alsa). "worst_us" is the slowest single call.

#include "sound/cues.h"
#include "sound/sdl/sdl_sound.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

using pasteurizer::CueForm;
using pasteurizer::SdlSound;
using pasteurizer::SdlSoundOptions;
using pasteurizer::SoundInstance;
namespace cue = pasteurizer::cue;

constexpr auto tick = std::chrono::milliseconds(60);
constexpr int calls = 80;

SdlSoundOptions builtData() {
    SdlSoundOptions options;
    options.folders = {PASTEURIZER_BUILD_DATA_DIR};
    return options;
}

// Times `call` on each iteration, one scan tick after `before` ran untimed.
void timeEach(benchmark::State& state, const std::function<void(int)>& before,
              const std::function<void(int)>& call) {
    double worst = 0.0;
    int i = 0;
    for (auto _ : state) {
        before(i);
        std::this_thread::sleep_for(tick);
        const auto start = std::chrono::steady_clock::now();
        call(i);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        worst = std::max(worst, took.count());
        ++i;
    }
    state.counters["worst_us"] = worst * 1e6;
}

void useDiskOutputUnlessToldOtherwise() {
    if (std::getenv("SDL_AUDIODRIVER") == nullptr) {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    }
}

// A wave cue that cuts off another: the greeting and the alarm in turn.
void BM_PlayWaveCue(benchmark::State& state) {
    SdlSound sound(builtData());
    timeEach(
        state, [](int) {}, [&](int i) { sound.PlayWaveCue(i % 2 == 0 ? cue::greeting : cue::alarm, 1); });
}
BENCHMARK(BM_PlayWaveCue)->UseManualTime()->Iterations(calls)->Unit(benchmark::kMicrosecond);

// The same while the MIDI tune plays, so the mixer is busy rendering it when the cue starts.
void BM_PlayWaveCueOverMidi(benchmark::State& state) {
    SdlSound sound(builtData());
    timeEach(
        state,
        [&](int i) {
            if (i % 40 == 0) {
                sound.PlayMidiFile(cue::midiTest);
            }
        },
        [&](int i) { sound.PlayWaveCue(i % 2 == 0 ? cue::chimes : cue::thankYou, 2, CueForm::Long); });
}
BENCHMARK(BM_PlayWaveCueOverMidi)->UseManualTime()->Iterations(calls)->Unit(benchmark::kMicrosecond);

// The Midi button: the tune starts again from its beginning, from a copy made ready in the background.
void BM_PlayMidiFile(benchmark::State& state) {
    SdlSound sound(builtData());
    timeEach(
        state, [](int) {}, [&](int) { sound.PlayMidiFile(cue::midiTest); });
}
BENCHMARK(BM_PlayMidiFile)->UseManualTime()->Iterations(calls)->Unit(benchmark::kMicrosecond);

// The Silence button, with the tune playing.
void BM_StopMidi(benchmark::State& state) {
    SdlSound sound(builtData());
    timeEach(
        state, [&](int) { sound.PlayMidiFile(cue::midiTest); },
        [&](int) { sound.StopSound(SoundInstance::MMCMidi); });
}
BENCHMARK(BM_StopMidi)->UseManualTime()->Iterations(calls)->Unit(benchmark::kMicrosecond);

// Start-up: opening the mixer and loading the six wave cues (the MIDI copy loads in the background).
void BM_OpenDevice(benchmark::State& state) {
    for (auto _ : state) {
        const SdlSound sound(builtData());
        benchmark::DoNotOptimize(&sound);
    }
}
BENCHMARK(BM_OpenDevice)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    useDiskOutputUnlessToldOtherwise();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
