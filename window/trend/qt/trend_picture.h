#pragma once

#include "run/recorder.h"
#include "run/run.h"

#include <QSize>
#include <QString>

namespace pasteurizer::qt {

/// The size of a run's picture: the trend window's own; smaller, the chart elides its axes' labels. A
/// class report shows it scaled down.
inline constexpr QSize trendPictureSize{1000, 640};

/// Draws the whole of the run that `recorder` holds with the trend window's own export, without showing
/// a window (it needs a QApplication; the offscreen platform will do), into `path`: an SVG picture when
/// the name ends in .svg, otherwise PNG. Returns the error, empty on success.
[[nodiscard]] QString writeTrendPicture(Run& run, const Recorder& recorder, const QString& path,
                                        QSize size = trendPictureSize);

} // namespace pasteurizer::qt
