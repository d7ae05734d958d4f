#pragma once

#include "run/lab/lab_record.h"

#include <string>
#include <string_view>

namespace pasteurizer::lab {

/// The bench's state topic's JSON: the values as the check files' conditions read them, the pause,
/// when the controller last changed something, the port (`port`, such as "virtual"), the batches, the
/// checks, the events dropped and the error (null while all is well).
std::string stateJson(const StateRecord& state, std::string_view port);
/// The events topic's JSON: "t", "tick", "kind" and the kind's own fields.
std::string eventJson(const EventRecord& event);
/// The instructor's faults topic's JSON: a list of the faults in the fault grammar, those in effect first.
std::string faultsJson(const FaultsRecord& faults);

} // namespace pasteurizer::lab
