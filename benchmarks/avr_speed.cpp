// How fast a simulated AVR board runs the student's firmware headless, as a multiple of real time and
// in effective MHz: libsimavr running the firmware alone, then the same firmware on the board wired to
// the plant's run (the plant's ticks, the port exchange at each), for a busy-waiting firmware and one
// that sleeps between its timer's interrupts; then the cost of one port exchange.
//
//   avr_speed BUSY.elf SLEEPING.elf [SECONDS]   (the test firmware: build/*/tests/app/firmware/)

#include "app/silent_sound.h"
#include "plant/avr/avr_board.h"
#include "plant/signal_map.h"
#include "run/run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>
}

namespace {

using namespace pasteurizer;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t clockHz = 16'000'000;

struct Midnight final : Clock {
    [[nodiscard]] float secondsSinceMidnight() const override { return 0.0F; }
};

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

void quiet(avr_t* /*avr*/, int /*level*/, const char* /*format*/, va_list /*args*/) {}
void noSleep(avr_t* /*avr*/, avr_cycle_count_t /*howLong*/) {}

// libsimavr alone: the firmware run for `seconds` of its own time, nothing else. Wall seconds.
double simavrAlone(const char* path, double seconds) {
    avr_global_logger_set(quiet);
    elf_firmware_t firmware{};
    if (elf_read_firmware(path, &firmware) != 0) {
        std::fprintf(stderr, "%s: cannot read\n", path);
        std::exit(1);
    }
    avr_t* avr = avr_make_mcu_by_name("atmega328p");
    avr_init(avr);
    avr_load_firmware(avr, &firmware);
    avr->frequency = clockHz;
    avr->sleep = noSleep;
    std::uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    const auto cycles = static_cast<avr_cycle_count_t>(seconds * clockHz);
    const auto start = Steady::now();
    while (avr->cycle < cycles) {
        avr_run(avr);
    }
    const double wall = secondsSince(start);
    avr_terminate(avr);
    std::free(avr);            // NOLINT: simavr's malloc
    std::free(firmware.flash); // NOLINT
    return wall;
}

// The board in the plant's run: `seconds` of run time as fast as it goes. Wall seconds.
double onThePlant(const char* path, double seconds) {
    avr::AvrSettings settings;
    settings.firmware = path;
    avr::AvrBoard board(settings);
    SilentSound sound;
    Midnight clock;
    Run run(board, sound, clock);
    run.setController([&] { board.runTo(static_cast<std::uint64_t>(run.now().count())); }, scanPeriod, true);
    if (const auto loaded = run.load(); loaded != Run::LoadResult::Ready) {
        const std::string why = loaded == Run::LoadResult::DriverFailed ? run.startFailure().message() : "";
        std::fprintf(stderr, "%s: %s\n", path, why.c_str());
        std::exit(1);
    }
    const auto start = Steady::now();
    run.advanceTo(std::chrono::duration_cast<RunTime>(std::chrono::duration<double>(seconds)), false);
    const double wall = secondsSince(start);
    run.shutdown();
    return wall;
}

void report(const char* what, double seconds, double wall) {
    std::printf("  %-34s %6.2f x real time, %6.1f MHz effective\n", what, seconds / wall,
                seconds * clockHz / wall / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: avr_speed BUSY.elf SLEEPING.elf [SECONDS]\n");
        return 2;
    }
    const double seconds = argc > 3 ? std::atof(argv[3]) : 20.0;
    std::printf("%.0f s of a 16 MHz ATmega328P's time, headless, one core:\n", seconds);
    for (const auto& [name, path] : {std::pair{"busy-waiting", argv[1]}, std::pair{"sleeping", argv[2]}}) {
        const double alone = simavrAlone(path, seconds);
        const double plant = onThePlant(path, seconds);
        std::printf("%s firmware (%s):\n", name, path);
        report("libsimavr alone", seconds, alone);
        report("on the plant, exchanged each tick", seconds, plant);
        std::printf("  the plant and the exchange cost %+.1f %%\n", (plant / alone - 1.0) * 100.0);
    }

    // One exchange: the status read and the data write of a scan tick.
    avr::AvrSettings settings;
    settings.firmware = argv[1];
    avr::AvrBoard board(settings);
    if (auto started = board.start(); !started) {
        std::fprintf(stderr, "%s\n", started.error().message().c_str());
        return 1;
    }
    constexpr int exchanges = 1'000'000;
    std::uint32_t status = 0;
    unsigned sum = 0;
    const auto start = Steady::now();
    for (int n = 0; n < exchanges; ++n) {
        static_cast<void>(board.read(static_cast<std::uint16_t>(signal::statusRegister), status));
        static_cast<void>(
            board.write(static_cast<std::uint16_t>(signal::dataRegister), (n & 1) != 0 ? 0x0F : 0x70));
        sum += status;
    }
    std::printf("one port exchange (status read and data write, four input pins changed): %.0f ns (%u)\n",
                secondsSince(start) / exchanges * 1e9, sum & 1U);
    return 0;
}
