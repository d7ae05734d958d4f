// What starting and stopping a sound costs the caller's thread (the window's), with the mixer running.
//
// Each call is timed alone, 60 ms apart like the scan ticks, while the mixer plays into SDL's disk
// driver at the speed of real time (output to /dev/null). To time a real sound card instead, run with
// SDL_AUDIODRIVER set (pulseaudio, pipewire or alsa). The counters give the median, the 99th percentile
// and the slowest single call ("median_us", "p99_us", "max_us"; the time column is the mean), and how
// many calls the caller's thread slept in, waiting for a lock ("waited"), or lost its core to another
// thread ("preempted"; on a loaded machine that is the load, not the call).

#include "sound/cues.h"
#include "sound/sdl/sdl_sound.h"

#include <SDL_mixer.h>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using pasteurizer::CueForm;
using pasteurizer::SdlSound;
using pasteurizer::SdlSoundOptions;
using pasteurizer::SoundInstance;
namespace cue = pasteurizer::cue;

constexpr auto tick = std::chrono::milliseconds(60);
constexpr int calls = 200; // enough for the 99th percentile to be more than the slowest call

SdlSoundOptions builtData() {
    SdlSoundOptions options;
    options.folders = {PASTEURIZER_BUILD_DATA_DIR};
    return options;
}

// The call's time at `fraction` of the sorted times (nearest rank).
double rank(const std::vector<double>& sorted, double fraction) {
    const auto at = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(at, 1, sorted.size()) - 1];
}

// The median, the 99th percentile and the slowest of the times `took` (in microseconds).
void reportTimes(benchmark::State& state, std::vector<double>& took) {
    std::sort(took.begin(), took.end());
    state.counters["median_us"] = rank(took, 0.5);
    state.counters["p99_us"] = rank(took, 0.99);
    state.counters["max_us"] = took.back();
}

// The calling thread's context switches so far.
rusage switches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage;
}

// Times `call` on each iteration, one scan tick after `before` ran untimed.
void timeEach(benchmark::State& state, const std::function<void(int)>& before,
              const std::function<void(int)>& call) {
    std::vector<double> took;
    took.reserve(static_cast<std::size_t>(state.max_iterations));
    int waited = 0;
    int preempted = 0;
    int i = 0;
    for (auto _ : state) {
        before(i);
        std::this_thread::sleep_for(tick);
        const rusage switchesBefore = switches();
        const auto start = std::chrono::steady_clock::now();
        call(i);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        const rusage switchesAfter = switches();
        state.SetIterationTime(seconds.count());
        took.push_back(seconds.count() * 1e6);
        waited += switchesAfter.ru_nvcsw > switchesBefore.ru_nvcsw ? 1 : 0;
        preempted += switchesAfter.ru_nivcsw > switchesBefore.ru_nivcsw ? 1 : 0;
        ++i;
    }
    reportTimes(state, took);
    state.counters["waited"] = waited;
    state.counters["preempted"] = preempted;
}

// Keeps both cores busy while it lives, as other programs on the bench machine may.
class BusyCores {
public:
    BusyCores() {
        for (unsigned core = 0; core < std::max(2U, std::thread::hardware_concurrency()); ++core) {
            m_spinners.emplace_back([this] {
                unsigned long long spins = 0;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    benchmark::DoNotOptimize(++spins);
                }
            });
        }
    }
    ~BusyCores() {
        m_stop = true;
        for (std::thread& spinner : m_spinners) {
            spinner.join();
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_spinners;
};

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

// The same while the MIDI tune plays, so the mixer is busy rendering it when the cue starts. With
// `busyCores`, two more threads keep both cores busy.
void playWaveCueOverMidi(benchmark::State& state, bool busyCores) {
    SdlSound sound(builtData());
    std::optional<BusyCores> load;
    if (busyCores) {
        load.emplace();
    }
    timeEach(
        state,
        [&](int i) {
            if (i % 40 == 0) {
                sound.PlayMidiFile(cue::midiTest);
            }
        },
        [&](int i) { sound.PlayWaveCue(i % 2 == 0 ? cue::chimes : cue::thankYou, 2, CueForm::Long); });
}

void BM_PlayWaveCueOverMidi(benchmark::State& state) {
    playWaveCueOverMidi(state, false);
}
BENCHMARK(BM_PlayWaveCueOverMidi)->UseManualTime()->Iterations(calls)->Unit(benchmark::kMicrosecond);

void BM_PlayWaveCueOverMidiBothCoresBusy(benchmark::State& state) {
    playWaveCueOverMidi(state, true);
}
BENCHMARK(BM_PlayWaveCueOverMidiBothCoresBusy)
    ->UseManualTime()
    ->Iterations(calls)
    ->Unit(benchmark::kMicrosecond);

// How long after the call the wave cue plays on the mixer's channel: the delay of the sound device's own
// thread, if it has one. It is timed by asking the mixer every 50 us, so it is up to about 0.1 ms long.
void waveCueStartDelay(benchmark::State& state, bool busyCores) {
    SdlSound sound(builtData());
    std::optional<BusyCores> load;
    if (busyCores) {
        load.emplace();
    }
    std::vector<double> took;
    took.reserve(static_cast<std::size_t>(state.max_iterations));
    const auto playingIs = [](bool playing) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while ((Mix_Playing(0) != 0) != playing && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    };
    for (auto _ : state) {
        sound.StopSound(SoundInstance::MMCWave);
        playingIs(false);
        std::this_thread::sleep_for(tick);
        const auto start = std::chrono::steady_clock::now();
        sound.PlayWaveCue(cue::alarm, 1);
        playingIs(true);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(seconds.count());
        took.push_back(seconds.count() * 1e6);
    }
    reportTimes(state, took);
}

void BM_WaveCueStartDelay(benchmark::State& state) {
    waveCueStartDelay(state, false);
}
BENCHMARK(BM_WaveCueStartDelay)->UseManualTime()->Iterations(calls)->Unit(benchmark::kMicrosecond);

void BM_WaveCueStartDelayBothCoresBusy(benchmark::State& state) {
    waveCueStartDelay(state, true);
}
BENCHMARK(BM_WaveCueStartDelayBothCoresBusy)
    ->UseManualTime()
    ->Iterations(calls)
    ->Unit(benchmark::kMicrosecond);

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

// Closing the wave player, as the program does when it ends, with a cue and the MIDI tune playing.
void BM_StopWaveOverMidi(benchmark::State& state) {
    SdlSound sound(builtData());
    timeEach(
        state,
        [&](int i) {
            if (i % 40 == 0) {
                sound.PlayMidiFile(cue::midiTest);
            }
            sound.PlayWaveCue(cue::chimes, 2);
        },
        [&](int) { sound.StopSound(SoundInstance::MMCWave); });
}
BENCHMARK(BM_StopWaveOverMidi)->UseManualTime()->Iterations(calls)->Unit(benchmark::kMicrosecond);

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
