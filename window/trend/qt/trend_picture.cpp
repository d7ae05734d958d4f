#include "window/trend/qt/trend_picture.h"

#include "window/qt/run_actions.h"
#include "window/trend/qt/trend_window.h"

namespace pasteurizer::qt {

QString writeTrendPicture(Run& run, const Recorder& recorder, const QString& path, QSize size) {
    RunActions actions(run, &recorder, nullptr);
    TrendWindow trend(recorder, actions);
    trend.setAttribute(Qt::WA_DontShowOnScreen); // laid out and drawn, never put on a screen
    trend.resize(size);
    trend.show();
    // A refresh reads a few chunks of the ring; the whole run takes as many as it holds.
    constexpr int mostRefreshes = 64;
    for (int n = 0; n < mostRefreshes; ++n) {
        trend.refresh();
    }
    trend.showWholeRun();
    const QString error = path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive) ? trend.exportSvg(path)
                                                                                     : trend.exportPng(path);
    trend.hide();
    return error;
}

} // namespace pasteurizer::qt
