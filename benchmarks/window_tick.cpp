// Measures one scan tick on the real operator window: the tick handler with its indicator writes, then
// the repaint of what changed, as the event loop would do it right after the tick. A scripted controller
// runs whole batches (fill, heat, chill, drain), so the level column, the lamps and the line boxes all
// change. Prints the median and the 99th percentile. Runs on the offscreen platform unless one is set.

#include "benchmarks/batch_devices.h"
#include "plant/signal_map.h"
#include "window/qt/form1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using namespace pasteurizer;
using namespace pasteurizer::benchmarking;

// Counts the window's paint events, to show that the repaint really ran.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The processor time this thread has used, in microseconds: the window's own cost, without the time a
// loaded machine gives to other programs.
double threadMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct Figures {
    double median;
    double p99;
    double worst;
};

Figures figuresOf(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    const auto at = [&us](double q) {
        return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))];
    };
    return {at(0.5), at(0.99), us.back()};
}

void print(const char* what, const Figures& figures) {
    std::printf("  %s median %7.1f us   p99 %7.1f us   worst %7.1f us\n", what, figures.median, figures.p99,
                figures.worst);
}

// The time of each scan tick with its repaint, in microseconds: on the wall clock, and of the processor.
struct Timings {
    std::vector<double> wall;
    std::vector<double> cpu;
};

// Runs `count` scan ticks one right after the other, each with the repaint of the changes or of the
// whole window.
Timings tickAndRepaint(Run& run, qt::Form1& form, int count, bool fullRepaint) {
    Timings timings;
    for (int n = 0; n < count; ++n) {
        const double cpuStart = threadMicros();
        const auto start = std::chrono::steady_clock::now();
        run.advanceTo(run.now() + scanPeriod, false); // a scan tick, and the pulse tick when one is due
        if (fullRepaint) {
            form.repaint(); // the whole window, every element
        } else {
            QCoreApplication::processEvents(); // what the event loop does after the tick: repaint the changes
        }
        const auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start);
        timings.wall.push_back(took.count());
        timings.cpu.push_back(threadMicros() - cpuStart);
    }
    return timings;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    BatchPort port;
    NoSound sound;
    FixedClock clock;
    Run run(port, sound, clock);
    qt::Form1 form(run);
    if (run.load() != Run::LoadResult::Ready) {
        return 1;
    }
    // The ticks are driven by hand here, one right after the other: no timer runs.
    form.show();
    QElapsedTimer wait;
    wait.start();
    while ((form.windowHandle() == nullptr || !form.windowHandle()->isExposed()) && wait.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    PaintCounter counter;
    form.installEventFilter(&counter);

    constexpr int warmUp = 300;
    constexpr int ticks = 3000;
    tickAndRepaint(run, form, warmUp, false);
    const Timings incremental = tickAndRepaint(run, form, ticks, false);
    const Timings full = tickAndRepaint(run, form, ticks, true);
    std::printf("scan tick on the window (%s platform), %d ticks each, %d window paints seen\n",
                qPrintable(QGuiApplication::platformName()), ticks, counter.paints);
    print("tick + repaint of the changes:", figuresOf(incremental.wall));
    print("tick + repaint of everything: ", figuresOf(full.wall));
    std::printf(
        "  the same in processor time of the window's thread (without the waits of a busy machine):\n");
    print("tick + repaint of the changes:", figuresOf(incremental.cpu));
    print("tick + repaint of everything: ", figuresOf(full.cpu));
    std::printf("  target: p99 under 2000 us (a thirtieth of the 60 ms tick)\n");
    return run.exitStatus();
}
