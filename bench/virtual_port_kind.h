#pragma once

#include "bench/script_controller.h"
#include "bench/virtual_controller.h"

#include <memory>

namespace pasteurizer {

/// The virtual bench, as --port virtual[:auto|manual|script:FILE] gives it.
struct VirtualBenchSettings {
    ControllerMode mode = ControllerMode::Automatic;
    std::shared_ptr<const ControllerScript> script; // script:FILE, loaded and checked; null for none
};

} // namespace pasteurizer
