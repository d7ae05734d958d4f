// What publishing to the lab's broker costs a bench: BENCHES runs on the virtual bench, each on a scan
// thread of its own running batch after batch, for SECONDS without --lab and then SECONDS with it (each
// bench with its feed and its publisher on the broker at URL), twice in turn. Prints for each the scan
// period's error (the wall time between two scan ticks, less 60 ms: median, 99th percentile, worst),
// the process's CPU time per second of wall time, and with the lab the messages sent per second and the
// records the ring dropped; then the ratios of on to off.
// A broker that lets anyone in is enough: `mosquitto -p 18830 &`, then
// Usage: lab_publishing [URL] [SECONDS] [BENCHES]   (mqtt://127.0.0.1:18830, 10, 1)

#include "app/silent_sound.h"
#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/lab/lab_feed.h"
#include "run/lab/mqtt/lab_publisher.h"
#include "run/run.h"
#include "run/scan_thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace pasteurizer;
using Steady = std::chrono::steady_clock;

class Noon : public Clock {
public:
    [[nodiscard]] float secondsSinceMidnight() const override { return 43200.0F; }
};

// Notes the wall time of every scan tick; presses START when the controller waits, so batches follow.
class ScanTimes : public RunObserver {
public:
    explicit ScanTimes(std::size_t expected) { times.reserve(expected); }
    void tickBegins(Timer timer, RunTime /*time*/, std::uint32_t /*scan*/) override {
        if (timer == Timer::Scan) {
            times.push_back(Steady::now());
        }
    }
    std::vector<Steady::time_point> times;
};

// One bench: the run on its scan thread, with or without the lab.
struct Bench {
    Bench(int number, const std::optional<lab::LabSettings>& settings, std::size_t expected)
        : controller(port)
        , run(port, sound, noon)
        , times(expected)
        , channel(1024)
        , feed(run, channel) {
        run.addObserver(times);
        run.setController([this] { controller.scan(); }, VirtualController::scanInterval);
        if (settings) {
            lab::LabSettings own = *settings;
            own.bench = "bench-" + std::to_string(number);
            own.user = own.bench;
            run.addDisplay(feed);
            run.addObserver(feed);
            publisher = std::make_unique<lab::LabPublisher>(
                own, channel, [](const lab::LabCommand&) {},
                [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
        }
    }

    VirtualPort port;
    VirtualController controller;
    SilentSound sound;
    Noon noon;
    Run run;
    ScanTimes times;
    lab::LabChannel channel;
    lab::LabFeed feed;
    std::unique_ptr<lab::LabPublisher> publisher;
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figures {
    double median = 0;
    double p99 = 0;
    double worst = 0;
    double cpu = 0; // CPU seconds per wall second
    double messages = 0;
    std::uint64_t dropped = 0;
};

Figures measure(const std::optional<lab::LabSettings>& settings, int seconds, int benches) {
    const auto expected = static_cast<std::size_t>(seconds) * 20;
    std::vector<std::unique_ptr<Bench>> all;
    std::vector<std::unique_ptr<ScanThread>> threads;
    for (int i = 0; i < benches; ++i) {
        all.push_back(std::make_unique<Bench>(i + 1, settings, expected));
        Bench& bench = *all.back();
        if (bench.publisher) {
            if (auto started = bench.publisher->start(); !started) {
                std::fprintf(stderr, "%s\n", started.error().message().c_str());
                std::exit(1);
            }
        }
        if (bench.run.load() != Run::LoadResult::Ready) {
            std::fprintf(stderr, "the run did not load\n");
            std::exit(1);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the publishers connect
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = Steady::now();
    std::uint64_t publishedBefore = 0;
    for (auto& bench : all) {
        publishedBefore += bench->publisher ? bench->publisher->published() : 0;
        threads.push_back(std::make_unique<ScanThread>(bench->run));
        threads.back()->start();
    }
    // START whenever the bench waits for it: batch after batch.
    const auto until = wallBefore + std::chrono::seconds(seconds);
    while (Steady::now() < until) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            Bench& bench = *all[i];
            threads[i]->post([&bench] {
                if (bench.controller.step() == BatchStep::WaitingForStart) {
                    bench.run.press(Button::START);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (auto& thread : threads) {
        thread->stop();
    }
    const double wall = std::chrono::duration<double>(Steady::now() - wallBefore).count();
    Figures figures;
    figures.cpu = (cpuSeconds() - cpuBefore) / wall;
    std::vector<double> errors;
    std::uint64_t published = 0;
    for (auto& bench : all) {
        const auto& times = bench->times.times;
        for (std::size_t i = 1; i < times.size(); ++i) {
            errors.push_back(
                std::abs(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count() - 60.0));
        }
        if (bench->publisher) {
            published += bench->publisher->published();
            figures.dropped += bench->channel.records.dropped();
        }
    }
    figures.messages = static_cast<double>(published - publishedBefore) / wall;
    for (auto& bench : all) {
        bench->run.shutdown();
        if (bench->publisher) {
            bench->publisher->stop();
        }
    }
    std::sort(errors.begin(), errors.end());
    if (!errors.empty()) {
        figures.median = errors[errors.size() / 2];
        figures.p99 = errors[errors.size() * 99 / 100];
        figures.worst = errors.back();
    }
    return figures;
}

void print(const char* what, const Figures& f) {
    std::printf("%-8s scan error median %.3f ms  p99 %.3f ms  max %.3f ms  CPU %.2f %%", what, f.median,
                f.p99, f.worst, f.cpu * 100.0);
    if (f.messages > 0) {
        std::printf("  messages %.1f/s  dropped %llu", f.messages,
                    static_cast<unsigned long long>(f.dropped));
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const std::string url = argc > 1 ? argv[1] : "mqtt://127.0.0.1:18830";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const int benches = argc > 3 ? std::atoi(argv[3]) : 1;
    auto address = lab::parseBrokerAddress(url);
    if (!address) {
        std::fprintf(stderr, "%s\n", address.error().message().c_str());
        return 2;
    }
    lab::LabSettings settings;
    settings.broker = *std::move(address);
    settings.port = "virtual";
    std::printf("%d bench(es), %d s each, broker %s\n", benches, seconds, url.c_str());
    Figures off{};
    Figures on{};
    for (int round = 0; round < 2; ++round) {
        const Figures a = measure(std::nullopt, seconds, benches);
        print("lab off", a);
        const Figures b = measure(settings, seconds, benches);
        print("lab on", b);
        off = round == 0 ? a
                         : Figures{std::max(off.median, a.median),
                                   std::max(off.p99, a.p99),
                                   std::max(off.worst, a.worst),
                                   std::max(off.cpu, a.cpu),
                                   0,
                                   0};
        on = round == 0 ? b
                        : Figures{std::max(on.median, b.median),
                                  std::max(on.p99, b.p99),
                                  std::max(on.worst, b.worst),
                                  std::max(on.cpu, b.cpu),
                                  b.messages,
                                  b.dropped};
    }
    std::printf("on/off (worse of the two rounds): scan error median %.2f  p99 %.2f  CPU %.2f\n",
                off.median > 0 ? on.median / off.median : 0.0, off.p99 > 0 ? on.p99 / off.p99 : 0.0,
                off.cpu > 0 ? on.cpu / off.cpu : 0.0);
    return 0;
}
