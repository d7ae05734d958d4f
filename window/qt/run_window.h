#pragma once

#include "model/clock.h"
#include "plant/port_driver.h"
#include "sound/sound.h"

#include <functional>

namespace pasteurizer::qt {

class Form1;

/// Runs the plant simulator in its window on these devices: start-up, the window opened maximised, the
/// event loop until the window closes. Needs a QApplication. Returns the program's exit status: 0 after
/// a normal close, 1 when the port driver did not start (no window shown), 2 after an error report.
/// While the window is open, SIGINT, SIGTERM and SIGHUP close it as its close button does.
/// `beforeLoad`, when given, sees the window before its start-up, to hook displays beside it.
int runOperatorWindow(PortDriver& driver, Sound& sound, const Clock& clock,
                      const std::function<void(Form1&)>& beforeLoad = {});

} // namespace pasteurizer::qt
