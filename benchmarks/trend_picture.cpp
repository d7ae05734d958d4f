// Not a measurement: draws docs/trend.png, the trend window after one whole batch on the virtual bench
// (START at 2 s, the built-in controller's fill, heat, chill and drain), ticked by hand and rendered on
// the offscreen platform, so the picture is the same on every machine. scripts/trend-screenshot.sh runs it.

#include "benchmarks/trend_batch.h"

#include <QCoreApplication>
#include <cstdio>

using namespace pasteurizer;
using namespace std::chrono_literals;

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/trend.png");
    trend_batch::Rig rig;
    if (rig.run.load() != Run::LoadResult::Ready) {
        return 1;
    }
    rig.trend.resize(1200, 720);
    rig.trend.open();
    rig.run.advanceTo(2s, false);
    if (!rig.runBatch(10ms, 120s, [] {})) {
        std::fputs("trend_picture: the batch did not end\n", stderr);
        return 1;
    }
    rig.run.advanceTo(rig.run.now() + 3s, false);
    rig.trend.refresh();
    rig.trend.showWholeRun();
    QCoreApplication::processEvents();
    const QString error = rig.trend.exportPng(path);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "trend_picture: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s: %.1f s of run\n", qPrintable(path), rig.trend.spanTo());
    return 0;
}
