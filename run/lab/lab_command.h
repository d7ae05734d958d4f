#pragma once

#include "run/expected.h"
#include "run/faults/fault.h"

#include <optional>
#include <string>
#include <string_view>

namespace pasteurizer {
class Run;
namespace faults {
class FaultLayer;
}
} // namespace pasteurizer

namespace pasteurizer::lab {

/// Which of a bench's two command topics a command came on.
enum class CommandTopic {
    Bench,      // pasteurizer/NAME/command: anyone the broker lets write it (the instructor)
    Instructor, // pasteurizer/NAME/instructor/command: the instructor's faults
};

class CommandKey;

/// A command for the bench, read from its JSON.
struct LabCommand {
    enum class Action { Start, Pause, Resume, Step, Reset, Fault, ClearFaults };
    Action action = Action::Start;
    std::optional<faults::ArmedFault> fault; // Fault: the fault to arm, read and checked
};

/// The largest command read, in bytes, and the deepest its JSON may nest: a command is a small object.
inline constexpr std::size_t longestCommand = 4096;
inline constexpr std::size_t deepestCommand = 8;

/// Reads a command's JSON: {"action": "start" | "pause" | "resume" | "step" | "reset"} on the bench's
/// topic, {"action": "fault", "fault": "d3=stuck0@20s"} or {"action": "clear-faults"} on the
/// instructor's, where it may come sealed to `key` as {"sealed": "..."} (a fault must). On a bad one
/// (too long, too deep, not JSON text alone, an unknown action, a fault in the open), what is wrong with it.
Expected<LabCommand> parseLabCommand(CommandTopic topic, std::string_view payload,
                                     const CommandKey* key = nullptr);

/// Carries `command` out on the run's thread: START pressed, pause, resume, a single step (while paused),
/// "Reset Model" pressed, a fault armed, every fault cleared. The reason when the fault layer would not
/// arm the fault.
Expected<void> applyLabCommand(const LabCommand& command, Run& run, faults::FaultLayer& faultLayer);

} // namespace pasteurizer::lab
