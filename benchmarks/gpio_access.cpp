// The cost of one status read and one data write through the GPIO driver, on the stand-in board (the
// gpiod_* functions of tests/plant/gpio/fake_gpiod): the driver's own share of each access, which a real
// board adds its kernel request to. Reports the median and the 99th percentile of single accesses.

#include "plant/gpio/gpio_driver.h"
#include "tests/plant/gpio/fake_gpiod.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using pasteurizer::gpio::GpioDriver;
using Clock = std::chrono::steady_clock;

// Times each access on its own and reports the median and the 99th percentile as counters.
template <typename Access> void timeEach(benchmark::State& state, Access access) {
    std::vector<double> nanoseconds;
    nanoseconds.reserve(1 << 20);
    for (auto _ : state) {
        const auto begin = Clock::now();
        access();
        const auto end = Clock::now();
        if (nanoseconds.size() < nanoseconds.capacity()) {
            nanoseconds.push_back(std::chrono::duration<double, std::nano>(end - begin).count());
        }
    }
    std::sort(nanoseconds.begin(), nanoseconds.end());
    state.counters["median_ns"] = nanoseconds[nanoseconds.size() / 2];
    state.counters["p99_ns"] = nanoseconds[nanoseconds.size() * 99 / 100];
}

// Starts the driver on a fresh stand-in board that keeps no notes (they are no part of an access); false,
// with the benchmark skipped, when it does not start.
bool startOnStandIn(GpioDriver& driver, benchmark::State& state) {
    fake_gpiod_reset();
    fake_gpiod_keep_log(0);
    if (!driver.start()) {
        state.SkipWithError("the stand-in board did not start");
        return false;
    }
    return true;
}

void BM_GpioStatusRead(benchmark::State& state) {
    GpioDriver driver;
    if (!startOnStandIn(driver, state)) {
        return;
    }
    std::uint32_t status = 0;
    timeEach(state, [&] { benchmark::DoNotOptimize(driver.read(889, status)); });
}
BENCHMARK(BM_GpioStatusRead);

void BM_GpioDataWrite(benchmark::State& state) {
    GpioDriver driver;
    if (!startOnStandIn(driver, state)) {
        return;
    }
    std::uint32_t value = 0;
    timeEach(state, [&] { benchmark::DoNotOptimize(driver.write(888, value++ & 0xFFU)); });
}
BENCHMARK(BM_GpioDataWrite);

} // namespace
