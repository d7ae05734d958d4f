#pragma once

#include "run/recorder.h"
#include "run/run.h"

#include <QSize>
#include <QString>

namespace pasteurizer::qt {

/// The size of a run's picture for a class report: the smallest at which the trend's labels and lanes
/// still read; the report shows it scaled down.
inline constexpr QSize smallTrendPicture{1000, 640};

/// Draws the whole of the run that `recorder` holds with the trend window's own export, without showing
/// a window (it needs a QApplication; the offscreen platform will do), into `path`: an SVG picture when
/// the name ends in .svg, otherwise PNG. Returns the error, empty on success.
[[nodiscard]] QString writeTrendPicture(Run& run, const Recorder& recorder, const QString& path,
                                        QSize size = smallTrendPicture);

} // namespace pasteurizer::qt
