// Measures what the open trend window costs while the plant runs: whole batches on the virtual bench,
// the run's clock moved by hand in 10 ms steps, and every 100 ms of run what the event loop does for the
// trend: its refresh from the recorder and the repaint of its charts. Prints the processor time of
// that work per second of run, early in a run and after an hour and a half of batches (when the
// recorder and the curves hold the most). Runs on the offscreen platform unless one is set.

#include "benchmarks/trend_batch.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using namespace pasteurizer;
using namespace std::chrono_literals;

// The processor time this thread has used, in microseconds.
double threadMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct Phase {
    double runSeconds = 0;
    double trendMicros = 0;
    std::vector<double> refreshes; // each refresh and repaint, microseconds
    int points = 0;                // the level curve's points in the chart at the end
};

// Runs `batches` batches with the trend refreshed and repainted every 100 ms of run; measures when
// `measure` is set, otherwise refreshes once every 10 s of run only (to get far into a run quickly).
bool runBatches(trend_batch::Rig& rig, int batches, bool measure, Phase& phase) {
    const RunTime every = measure ? 100ms : 10s;
    for (int n = 0; n < batches; ++n) {
        const RunTime start = rig.run.now();
        RunTime nextRefresh = start + every;
        const bool ended = rig.runBatch(10ms, 120s, [&] {
            if (rig.run.now() < nextRefresh) {
                return;
            }
            nextRefresh += every;
            const double before = threadMicros();
            rig.trend.refresh();
            QCoreApplication::processEvents(); // the repaint the refresh asked for
            const double took = threadMicros() - before;
            phase.trendMicros += took;
            phase.refreshes.push_back(took);
        });
        if (!ended) {
            return false;
        }
        rig.run.advanceTo(rig.run.now() + 2s, false);
        phase.runSeconds += std::chrono::duration<double>(rig.run.now() - start).count();
    }
    phase.points = rig.trend.pointCount(TrendCurve::Level);
    return true;
}

void print(const char* what, Phase phase) {
    std::sort(phase.refreshes.begin(), phase.refreshes.end());
    const auto at = [&phase](double q) {
        return phase.refreshes[static_cast<std::size_t>(q * static_cast<double>(phase.refreshes.size() - 1))];
    };
    std::printf("  %s: %6.0f s of run, %zu refreshes, the level curve's points in the chart: %d\n", what,
                phase.runSeconds, phase.refreshes.size(), phase.points);
    std::printf("    trend processor time per second of run: %7.2f ms (%.2f %% of one core)\n",
                phase.trendMicros / phase.runSeconds / 1e3, phase.trendMicros / phase.runSeconds / 1e4);
    std::printf("    one refresh with its repaint: median %7.0f us   p99 %7.0f us   worst %7.0f us\n",
                at(0.5), at(0.99), phase.refreshes.back());
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    trend_batch::Rig rig;
    if (rig.run.load() != Run::LoadResult::Ready) {
        return 1;
    }
    rig.trend.resize(1200, 720);
    rig.trend.open();
    QCoreApplication::processEvents();

    constexpr int batches = 5;
    constexpr int fastForward = 240;
    Phase early;
    Phase skipped;
    Phase late;
    if (!runBatches(rig, batches, true, early) || !runBatches(rig, fastForward, false, skipped) ||
        !runBatches(rig, batches, true, late)) {
        std::fputs("trend_cost_measure: a batch did not end\n", stderr);
        return 1;
    }
    std::printf("the trend window (%s platform, 1200x720) following whole batches on the virtual bench\n",
                qPrintable(QGuiApplication::platformName()));
    print("the first batches", early);
    print("after the recorder's hours", late);
    rig.trend.showWholeRun();
    Phase whole;
    runBatches(rig, 2, true, whole);
    print("\"Whole run\" shown, the same", whole);
    return 0;
}
