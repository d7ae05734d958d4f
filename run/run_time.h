#pragma once

#include <chrono>
#include <cstdint>

namespace pasteurizer {

/// Time since the run started, on the run's own clock. It stands still while the run is paused, and
/// runs faster than the wall clock at a time scale above 1; every tick, port access and event of a run
/// is stamped with it.
using RunTime = std::chrono::microseconds;

/// The scan timer `Timer1`: the controller's outputs are read and the model steps every 60 ms.
inline constexpr RunTime scanPeriod{60'000};
/// The pulse timer `Timer2Pulse`: it ends a START pulse and refreshes the data register every 500 ms.
inline constexpr RunTime pulsePeriod{500'000};

/// The timers of a run, in the order their ticks run when they fall due together: a controller on the
/// run's clock drives its outputs first, then the plant samples them, then the pulse timer runs.
enum class Timer : std::uint8_t { Controller, Scan, Pulse };

} // namespace pasteurizer
