// How steady the scan is: the program's run with its real window, its scan thread (or, to compare, the
// event loop's timer) and the sound device, on the virtual bench running batch after batch, while busy
// threads load both cores. Prints the scan period's error (the wall time between two scan ticks, less
// 60 ms): median, 99th percentile and worst, and the longest tick. Beside the run, a bare thread at the
// lowest real-time priority (when granted) sleeps to the same period's absolute deadlines and does
// nothing else: its error is what the machine itself adds, measured at the same time. Runs on the
// offscreen platform and SDL's disk audio driver unless others are set.
//
// `modbus` runs the plant on a Modbus TCP port instead, served on its own thread as the program serves
// it, with CLIENTS controllers (4 unless given) polling every 10 ms from threads of their own;
// `modbus-loop` serves it on the event loop and ticks the run there, as the program did before its
// servers had a thread. Both print the ratio of the scan's error to the bare sleeper's.
// Usage: scan_period [SECONDS] [LOADING_THREADS] [thread|timer|modbus|modbus-loop] [CLIENTS]

#include "bench/virtual_controller.h"
#include "benchmarks/modbus_measure.h"
#include "plant/drivers/virtual_port.h"
#include "plant/modbus/modbus_port_driver.h"
#include "plant/modbus/server_thread.h"
#include "run/posix/posix_thread_setup.h"
#include "run/qt/run_drive.h"
#include "run/run.h"
#include "sound/sdl/sdl_sound.h"
#include "window/qt/form1.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace pasteurizer;
using Steady = std::chrono::steady_clock;

class TimeOfDay : public Clock {
public:
    [[nodiscard]] float secondsSinceMidnight() const override { return 43200.0F; }
};

// Notes the wall time of every scan tick, and the longest time any tick took from its start to its end.
class ScanTimes : public RunObserver {
public:
    void tickBegins(Timer timer, RunTime /*time*/, std::uint32_t /*scan*/) override {
        m_began = Steady::now();
        if (timer == Timer::Scan) {
            times.push_back(m_began);
        }
    }
    void tickEnds(Timer /*timer*/) override { longestTick = std::max(longestTick, Steady::now() - m_began); }
    std::vector<Steady::time_point> times;
    Steady::duration longestTick{};

private:
    Steady::time_point m_began;
};

// A thread that sleeps to absolute deadlines 60 ms apart on the monotonic clock until stopped, noting
// each wake-up: the floor that the machine sets under any scan thread.
class BareSleeper {
public:
    BareSleeper() {
        times.reserve(100000);
        m_thread = std::thread([this] { sleepAndNote(); });
    }
    ~BareSleeper() { stop(); }
    BareSleeper(const BareSleeper&) = delete;
    BareSleeper& operator=(const BareSleeper&) = delete;

    void stop() {
        m_busy = false;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::vector<Steady::time_point> times; // read once stopped
    bool realTime = false;

private:
    void sleepAndNote() {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        timespec due{};
        clock_gettime(CLOCK_MONOTONIC, &due);
        while (m_busy.load()) {
            due.tv_nsec += 60'000'000;
            if (due.tv_nsec >= 1'000'000'000) {
                due.tv_nsec -= 1'000'000'000;
                ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            times.push_back(Steady::now());
        }
    }

    std::atomic<bool> m_busy{true};
    std::thread m_thread;
};

// The Modbus server's sockets on the event loop, a notifier each, as the program served them before the
// server had a thread of its own; for comparison.
class EventLoopWatch final : public modbus::SocketWatch {
public:
    Expected<void> serve(modbus::WatchedDriver& driver) override {
        m_driver = &driver;
        for (const auto& [fd, notifier] : m_notifiers) {
            notifier->setEnabled(true);
        }
        return {};
    }
    void halt() override { m_driver = nullptr; }
    void watch(int fd) override {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &m_owner);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, fd] {
            if (m_driver != nullptr) {
                m_driver->service(fd);
            }
        });
        m_notifiers[fd] = notifier;
    }
    void unwatch(int fd) override {
        if (const auto found = m_notifiers.find(fd); found != m_notifiers.end()) {
            found->second->setEnabled(false);
            found->second->deleteLater();
            m_notifiers.erase(found);
        }
    }

private:
    QObject m_owner;
    std::map<int, QSocketNotifier*> m_notifiers;
    modbus::WatchedDriver* m_driver = nullptr;
};

// Controllers polling a Modbus TCP port every 10 ms, each on a thread of its own, until stopped.
class Controllers {
public:
    Controllers(std::uint16_t port, int count)
        : m_roundTrips(static_cast<std::size_t>(count)) {
        for (auto& times : m_roundTrips) {
            m_threads.emplace_back(modbus_measure::control, port, std::cref(m_stop), std::ref(times));
        }
    }
    ~Controllers() { stop(); }
    Controllers(const Controllers&) = delete;
    Controllers& operator=(const Controllers&) = delete;

    void stop() {
        m_stop = true;
        for (std::thread& t : m_threads) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
    /// Every request's round trip, in microseconds; once stopped.
    [[nodiscard]] std::vector<double> roundTrips() const {
        std::vector<double> all;
        for (const auto& times : m_roundTrips) {
            all.insert(all.end(), times.begin(), times.end());
        }
        return all;
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::vector<double>> m_roundTrips;
    std::vector<std::thread> m_threads;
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

void printErrors(const char* what, const std::vector<double>& errors) {
    std::printf("%s: median %.3f ms  p99 %.3f ms  max %.3f ms\n", what, errors[errors.size() / 2],
                errors[errors.size() * 99 / 100], errors.back());
}

// The real window and sound device, drawn off screen and played into nothing unless told otherwise.
void useOffscreenAndSilentDevices() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) {
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", "/dev/null");
    }
}

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int loaders = argc > 2 ? std::atoi(argv[2]) : 2;
    const std::string_view mode = argc > 3 ? std::string_view(argv[3]) : "thread";
    const int clients = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
    const bool modbusPort = mode == "modbus" || mode == "modbus-loop";
    const bool onTimer = mode == "timer" || mode == "modbus-loop";
    useOffscreenAndSilentDevices();
    // The program's own threads: the scan thread at real-time priority where granted, as the program runs it.
    static posix::PosixThreadSetup threads;
    useThreadSetup(threads);
    QApplication app(argc, argv);
    SdlSound sound(SdlSoundOptions{.folders = {PASTEURIZER_BUILD_DATA_DIR}});
    VirtualPort virtualPort;
    VirtualController controller(virtualPort);
    modbus::SteadyClock steady;
    modbus::ServerThread serverThread(steady);
    EventLoopWatch eventLoopWatch;
    modbus::ModbusSettings settings;
    settings.listen = *modbus::parseEndpoint("127.0.0.1:0");
    modbus::ModbusPortDriver server(
        settings, onTimer ? static_cast<modbus::SocketWatch&>(eventLoopWatch) : serverThread, steady);
    PortDriver& port = modbusPort ? static_cast<PortDriver&>(server) : virtualPort;
    TimeOfDay clock;
    Run run(port, sound, clock);
    if (!modbusPort) {
        run.setController([&controller] { controller.scan(); }, VirtualController::scanInterval);
    }
    ScanTimes scans;
    run.addObserver(scans);
    scans.times.reserve(static_cast<std::size_t>(seconds) * 20 + 100);
    qt::Form1 form(run);
    qt::RunDrive drive(run, 1.0, onTimer ? qt::RunDrive::Where::EventLoop : qt::RunDrive::Where::OwnThread);
    form.setCommands(drive.commands());
    if (run.load() != Run::LoadResult::Ready) {
        return 1;
    }
    form.showMaximized();
    drive.start();
    // A new batch whenever the last one has ended: every cue, every lamp and the level column change.
    QTimer starter;
    QObject::connect(&starter, &QTimer::timeout, [&] {
        drive.commands().post([&] {
            if (controller.step() == BatchStep::WaitingForStart) {
                run.press(Button::START);
            }
        });
    });
    starter.start(1000);

    std::unique_ptr<Controllers> plcs;
    if (modbusPort) {
        plcs = std::make_unique<Controllers>(server.boundPort(), clients);
    }
    CoreLoad load(loaders);
    BareSleeper bare;
    QTimer::singleShot(seconds * 1000, &app, [] { QApplication::quit(); });
    QApplication::exec();
    bare.stop();
    load.stop();
    drive.stop();
    if (plcs) {
        // The last requests are answered while the server still serves: on the event loop, turn it.
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            plcs->stop();
            stopped = true;
        });
        while (!stopped) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        stopper.join();
    }
    run.shutdown();

    const std::vector<double> errors = sortedErrorsMs(scans.times);
    const std::vector<double> bareErrors = sortedErrorsMs(bare.times);
    if (errors.empty() || bareErrors.empty()) {
        return 1;
    }
    const char* where = !drive.ownThread() ? "event loop" : drive.realTime() ? "real-time thread" : "thread";
    std::printf("%zu scan ticks, %d loading threads, on the %s; longest tick %.3f ms\n", errors.size() + 1,
                loaders, where, std::chrono::duration<double, std::milli>(scans.longestTick).count());
    printErrors("scan period error", errors);
    printErrors(bare.realTime ? "bare real-time sleeper" : "bare sleeper", bareErrors);
    if (plcs) {
        const std::vector<double> trips = plcs->roundTrips();
        std::printf("%d Modbus TCP clients polling every 10 ms, served on %s: %zu requests, round trip p50 "
                    "%.0f us  p99 %.0f us\n",
                    clients, onTimer ? "the event loop" : "a thread of their own", trips.size(),
                    modbus_measure::percentile(trips, 0.5), modbus_measure::percentile(trips, 0.99));
        const auto p99 = [](const std::vector<double>& e) { return e[e.size() * 99 / 100]; };
        std::printf("scan / bare sleeper: p99 %.2fx  max %.2fx\n", p99(errors) / p99(bareErrors),
                    errors.back() / bareErrors.back());
    }
    return 0;
}
