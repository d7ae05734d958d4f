#pragma once

#include "run/expected.h"
#include "run/signals/condition.h"

#include <array>
#include <string>
#include <vector>

namespace pasteurizer {

/// The signals of a run that a condition (a check's rule, a fault's arming) can name, as doubles that the
/// conditions are bound to: the controller's outputs and inputs, the plant's level, temperatures and
/// lamps, and the time.
struct RunSignals {
    double pump = 0; // the controller's outputs, 0 or 1
    double valve = 0;
    double heater = 0;
    double chiller = 0;
    std::array<double, 8> d{};    // the controller's inputs D0 to D7 as last written, 0 or 1
    double level = 0;             // the level in steps, 0 to 21
    double temperature = 0;       // the model's temperature, °F
    double shown_temperature = 0; // the temperature as the window shows it, whole degrees
    double seconds = 0;           // the pasteurizing seconds as shown
    double boiling = 0;           // the boiling lamp is active
    double freezing = 0;          // the freezing lamp is active
    double t = 0;                 // seconds of run time
    double tick = 0;              // the scan tick
    // The plant the run has (its file or seeded variant, or the bench's own), constant through the run.
    double fill_rate = 1;          // level steps per scan tick while filling
    double drain_rate = 1;         // level steps per scan tick while draining
    double heating_rate = 1;       // °F per scan tick while heating
    double chilling_rate = 0.8;    // °F per scan tick while chilling
    double sensor_level = 15;      // the level step at which the level sensor turns on
    double start_temperature = 70; // °F
    double fill_time = 0.9;        // seconds to fill from empty to the level sensor
    double heat_time = 5.4;        // seconds to heat from the start temperature to the high limit
    double chill_time = 8.64;      // seconds to chill from the high limit to the low limit
    double drain_time = 0.9;       // seconds to drain from the level sensor's step to empty

    /// Every name with its double, for compiling conditions; "start" is d0.
    [[nodiscard]] std::vector<ConditionVariable> variables() const;
    /// The values as a line of text: "pump=0 valve=1 ... level=21 temperature=163.4 ...".
    [[nodiscard]] std::string describe() const;
};

/// Whether `text` compiles as a condition over the run's signals; if not, what is wrong with it ("unknown
/// signal \"fill\" ...", "bad expression ...").
Expected<void> checkCondition(std::string_view text);

} // namespace pasteurizer
