// Measures the Modbus server while the plant runs: request round trips with several controllers
// polling every 10 ms, and how far the 60 ms scan tick strays from its period with and without them.
//
//   modbus_round_trip [TICKS [CLIENTS]]     defaults: 150 ticks per run, 4 clients
//
// The plant and the server share one thread, driven by one poll() loop, as the program ran them before
// the server had a thread of its own (scan_period's `modbus` measures the program as it is); the clients
// run in threads of their own as other programs.

#include "benchmarks/modbus_measure.h"
#include "model/clock.h"
#include "model/pasteurizer.h"
#include "model/window_readings.h"
#include "plant/modbus/modbus_port_driver.h"
#include "sound/sound.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <modbus/modbus.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pasteurizer;
using namespace std::chrono;
using Clock = steady_clock;
using modbus_measure::percentile;
using Loop = modbus_measure::PollLoop;

struct NoWindow final : Indicators {
    void setText(Indicator, std::string_view) override {}
    void setBackColor(Indicator, Colour) override {}
    void setFillColor(Indicator, Colour) override {}
};

struct NoSound final : Sound {
    void PlayWaveCue(std::string_view, int, CueForm) override {}
    void PlayMidiFile(std::string_view) override {}
    void StopSound(SoundInstance) override {}
};

struct WallClock final : pasteurizer::Clock {
    [[nodiscard]] float secondsSinceMidnight() const override {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return static_cast<float>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    }
};

struct TickFigures {
    double p50Ms;
    double p99Ms;
    double maxMs;
};

// Runs the plant for `ticks` scan ticks of 60 ms; the error of every tick's period from 60 ms.
TickFigures runPlant(modbus::ModbusPortDriver& server, Loop& loop, Pasteurizer& plant, int ticks) {
    constexpr auto period = milliseconds(60);
    std::vector<double> errorsMs;
    auto last = Clock::now();
    auto next = last + period;
    int pulse = 0;
    while (static_cast<int>(errorsMs.size()) < ticks) {
        const auto now = Clock::now();
        if (now >= next) {
            errorsMs.push_back(std::abs(duration<double, std::milli>(now - last - period).count()));
            last = now;
            // A late tick runs once; missed ones are not made up.
            next = std::max(next + period, now + milliseconds(1));
            plant.Timer1_Timer();
            if (++pulse % 8 == 0) {
                plant.Timer2Pulse_Timer();
            }
            continue;
        }
        loop.turn(server, duration_cast<nanoseconds>(next - now));
    }
    errorsMs.erase(errorsMs.begin()); // the first period starts before the loop does
    return {percentile(errorsMs, 0.5), percentile(errorsMs, 0.99), percentile(errorsMs, 1.0)};
}

} // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 150;
    const int clients = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;

    Loop loop;
    modbus::SteadyClock steady;
    modbus::ModbusSettings settings;
    settings.listen = *modbus::parseEndpoint("127.0.0.1:0");
    modbus::ModbusPortDriver server(settings, loop, steady);
    NoWindow window;
    WindowReadings readings(window);
    NoSound sound;
    WallClock clock;
    Pasteurizer plant(server, readings, sound, clock);
    // Started once on its own for the reason of a failure; the start-up starts it again.
    if (auto started = server.start(); !started) {
        std::fprintf(stderr, "%s\n", started.error().message().c_str());
        return 1;
    }
    if (!plant.Form_Load()) {
        std::fprintf(stderr, "the plant's start-up failed\n");
        return 1;
    }
    readings.setModel(plant.state());
    server.setReadings(&readings);

    const TickFigures alone = runPlant(server, loop, plant, ticks);

    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> roundTrips(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    threads.reserve(roundTrips.size());
    for (auto& times : roundTrips) {
        threads.emplace_back(modbus_measure::control, server.boundPort(), std::cref(stop), std::ref(times));
    }
    const TickFigures busy = runPlant(server, loop, plant, ticks);
    stop = true;
    // The clients finish their last requests while the loop still answers.
    for (int round = 0; round < 20; ++round) {
        runPlant(server, loop, plant, 2);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    plant.Form_Unload();

    std::vector<double> all;
    for (const auto& times : roundTrips) {
        all.insert(all.end(), times.begin(), times.end());
    }
    std::printf(
        "Modbus TCP on loopback, %d clients polling every 10 ms (3 requests each), %d scan ticks per run\n",
        clients, ticks);
    std::printf("round trip:  %zu requests  p50 %.0f us  p99 %.0f us  max %.0f us\n", all.size(),
                percentile(all, 0.5), percentile(all, 0.99), percentile(all, 1.0));
    std::printf("tick period error without clients:  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", alone.p50Ms,
                alone.p99Ms, alone.maxMs);
    std::printf("tick period error with clients:     p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", busy.p50Ms,
                busy.p99Ms, busy.maxMs);
    std::printf("change of the p99 period error: %+.3f ms\n", busy.p99Ms - alone.p99Ms);
    return 0;
}
