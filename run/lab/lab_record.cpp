/*
 * Tells the feed whether a state differs from the last one written. Time and tick are ignored
 * because they move as the run ticks and would make an otherwise unchanged state look new.
 */
#include "run/lab/lab_record.h"

namespace pasteurizer::lab {

bool sameApartFromTime(const StateRecord& a, const StateRecord& b) {
    const RunSignals& x = a.values;
    const RunSignals& y = b.values;
    // A field added to the state belongs here too, or its change waits for the next keepAlive
    // write. Errors compare by view, as bytes past the size may be left over.
    return x.pump == y.pump && x.valve == y.valve && x.heater == y.heater && x.chiller == y.chiller &&
           x.d == y.d && x.level == y.level && x.temperature == y.temperature &&
           x.shown_temperature == y.shown_temperature && x.seconds == y.seconds && x.boiling == y.boiling &&
           x.freezing == y.freezing && a.changed == b.changed && a.paused == b.paused &&
           a.hasError == b.hasError && a.batches == b.batches && a.checks == b.checks &&
           a.dropped == b.dropped && a.error.view() == b.error.view();
}

} // namespace pasteurizer::lab
