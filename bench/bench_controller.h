#pragma once

#include "plant/signal_map.h"

#include <cstdint>

namespace pasteurizer {

/// A controller inside the program, on the virtual port and the run's clock: the built-in batch
/// program, or a script. The run scans it every VirtualController::scanInterval.
class BenchController {
public:
    virtual ~BenchController() = default;
    /// One scan: read the inputs, run the program once, drive the outputs.
    virtual void scan() = 0;
    /// The data lines as the last scan read them.
    [[nodiscard]] virtual std::uint8_t inputs() const = 0;
    /// The outputs as the last scan drove them.
    [[nodiscard]] virtual signal::ControllerOutputs outputs() const = 0;
};

} // namespace pasteurizer
