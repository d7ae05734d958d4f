#pragma once

#include "model/plant_parameters.h"
#include "model/plant_variant.h"
#include "run/expected.h"

#include <optional>
#include <string>
#include <string_view>

namespace pasteurizer {

/// A plant file: the plant's rates and positions, and the bounds within which a seed derives a variant.
struct PlantFile {
    PlantParameters plant;
    VariantBounds bounds;
};

/// Reads a plant file from TOML text; `source` names it in errors. Every key is optional (docs/plants.md):
///
///     fill_steps_per_tick = 1        # or fill_ticks_per_step = 2
///     drain_steps_per_tick = 1       # or drain_ticks_per_step = 2
///     heating_per_tick = 1.0         # °F
///     chilling_per_tick = 0.8        # °F
///     start_temperature = 70         # °F
///     level_sensor_step = 15         # 1 to 20
///     level_sensor_hysteresis = 3    # it goes off 3 steps below its step; without: only when empty
///     ambient_drift = 0.0            # °F per tick toward ambient_temperature
///     ambient_temperature = 70
///     [variant]                      # the bounds of a seeded variant
///     fill = "30%"                   # or 0.3; also drain, heating, chilling
///     level_sensor = 2               # steps either way
///     start_temperature = 0          # °F either way
///
/// On a bad text, "SOURCE:LINE: reason".
Expected<PlantFile> parsePlantFile(std::string_view text, const std::string& source);

/// Reads a plant file. On a missing or bad file, "FILE:LINE: reason" (or "FILE: reason").
Expected<PlantFile> readPlantFile(const std::string& path);

} // namespace pasteurizer
