// How steady the scan is: the program's run with its real window, its timer and the sound device,
// on the virtual bench running batch after batch, while busy threads load both cores. Prints the scan
// period's error (the wall time between two scan ticks, less 60 ms): median, 99th percentile and
// worst. Runs on the offscreen platform and SDL's disk audio driver unless others are set.
// Usage: scan_period [SECONDS] [LOADING_THREADS]

#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/qt/run_timer.h"
#include "run/run.h"
#include "sound/sdl/sdl_sound.h"
#include "window/qt/form1.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace pasteurizer;
using Steady = std::chrono::steady_clock;

class TimeOfDay : public Clock {
public:
    [[nodiscard]] float secondsSinceMidnight() const override { return 43200.0F; }
};

// Notes the wall time of every scan tick.
class ScanTimes : public RunObserver {
public:
    void tickBegins(Timer timer, RunTime /*time*/, std::uint32_t /*scan*/) override {
        if (timer == Timer::Scan) {
            times.push_back(Steady::now());
        }
    }
    std::vector<Steady::time_point> times;
};

// Threads that keep the cores busy until stopped.
class CoreLoad {
public:
    explicit CoreLoad(int threads) {
        for (int n = 0; n < threads; ++n) {
            m_threads.emplace_back([this] {
                volatile double x = 1.0;
                while (m_busy.load(std::memory_order_relaxed)) {
                    x = std::sqrt(x + 1.0);
                }
            });
        }
    }
    ~CoreLoad() { stop(); }
    CoreLoad(const CoreLoad&) = delete;
    CoreLoad& operator=(const CoreLoad&) = delete;

    void stop() {
        m_busy = false;
        for (std::thread& t : m_threads) {
            if (t.joinable()) {
                t.join();
            }
        }
    }

private:
    std::atomic<bool> m_busy{true};
    std::vector<std::thread> m_threads;
};

// How far each period between two scan ticks strayed from 60 ms, smallest first.
std::vector<double> sortedErrorsMs(const std::vector<Steady::time_point>& times) {
    std::vector<double> errors;
    for (std::size_t n = 1; n < times.size(); ++n) {
        const double period = std::chrono::duration<double, std::milli>(times[n] - times[n - 1]).count();
        errors.push_back(std::abs(period - 60.0));
    }
    std::sort(errors.begin(), errors.end());
    return errors;
}

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int loaders = argc > 2 ? std::atoi(argv[2]) : 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) {
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", "/dev/null");
    }
    QApplication app(argc, argv);
    SdlSound sound(SdlSoundOptions{.folders = {PASTEURIZER_BUILD_DATA_DIR}});
    VirtualPort port;
    VirtualController controller(port);
    TimeOfDay clock;
    Run run(port, sound, clock);
    run.setController([&controller] { controller.scan(); }, VirtualController::scanInterval);
    ScanTimes scans;
    run.addObserver(scans);
    scans.times.reserve(static_cast<std::size_t>(seconds) * 20 + 100);
    qt::Form1 form(run);
    if (run.load() != Run::LoadResult::Ready) {
        return 1;
    }
    form.showMaximized();
    qt::RunTimer timer(run);
    timer.start();
    // A new batch whenever the last one has ended: every cue, every lamp and the level column change.
    QTimer starter;
    QObject::connect(&starter, &QTimer::timeout, [&] {
        if (controller.step() == BatchStep::WaitingForStart) {
            run.press(Button::START);
        }
    });
    starter.start(1000);

    CoreLoad load(loaders);
    QTimer::singleShot(seconds * 1000, &app, [] { QApplication::quit(); });
    QApplication::exec();
    load.stop();
    run.shutdown();

    const std::vector<double> errors = sortedErrorsMs(scans.times);
    if (errors.empty()) {
        return 1;
    }
    std::printf(
        "scan period error over %zu ticks, %d loading threads: median %.3f ms  p99 %.3f ms  max %.3f ms\n",
        errors.size(), loaders, errors[errors.size() / 2], errors[errors.size() * 99 / 100], errors.back());
    return 0;
}
