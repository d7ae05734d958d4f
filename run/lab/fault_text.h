#pragma once

#include "run/faults/fault.h"
#include "run/lab/lab_record.h"

namespace pasteurizer::lab {

/// A fault in the grammar of --fault, without its moment: "d3=stuck0", "d2=delay:50",
/// "d4=intermittent:2.5%", "heater=weak:50%", "d2=noise:2.5". Writes into `out`; allocates nothing.
void writeFault(const faults::Fault& fault, FixedText<48>& out);
/// An armed fault in the grammar of --fault, with its moment: "d3=stuck0@20s", "d2=delay:50@300t",
/// "d3=stuck0@when:level>=10". Allocates nothing.
void writeArmedFault(const faults::ArmedFault& armed, FixedText<192>& out);

} // namespace pasteurizer::lab
