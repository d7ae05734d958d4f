/*
 * Builds the help's and messages' wording from the kindSpecs table, so a new row there shows up in
 * the texts without a change here. Kinds that fit every line are listed once by
 * wiringKindsWords(); the others are listed by physicsKindsWords() once for each line they fit.
 */
#include "run/faults/fault_kinds.h"

#include "run/trace_text.h"

namespace pasteurizer::faults {
namespace {

// A number as short as it reads: "0.001", "1", "50".
std::string shortest(double value) {
    std::string text;
    trace_text::appendReal(text, value);
    return text;
}

// "stuck0 (stuckoff)", "delay:TICKS": the name, the first other spelling, the parameter.
std::string written(const KindSpec& spec) {
    std::string out(spec.name);
    if (!spec.others[0].empty()) {
        out += " (" + std::string(spec.others[0]) + ")";
    }
    if (spec.measure != Measure::None) {
        out += ":" + std::string(paramWord(spec.measure));
    }
    return out;
}

} // namespace

std::string rangeWords(const KindSpec& spec) {
    const double least = writtenValue(spec.measure, spec.least);
    const double most = writtenValue(spec.measure, spec.most);
    std::string out = "from " + shortest(least) + " to " + shortest(most);
    // A share may be written either way, so both ranges are given: an intermittent fault's 1 to
    // 1000 per mille reads "from 0.001 to 1 or 0.1% to 100%".
    if (spec.measure == Measure::Share) {
        out += " or " + shortest(least * 100.0) + "% to " + shortest(most * 100.0) + "%";
    }
    return out;
}

std::string wiringKindsWords() {
    std::string out;
    for (const KindSpec& spec : kindSpecs) {
        if (!isPhysics(spec.kind)) {
            out += (out.empty() ? "" : ", ") + written(spec);
        }
    }
    return out;
}

std::string physicsKindsWords() {
    std::string out;
    for (const KindSpec& spec : kindSpecs) {
        // A wiring kind fails the loop's condition at once and adds nothing. `weak` fits two
        // lines, so it gives two entries, heater first.
        for (std::size_t n = 0; n < lineCount && isPhysics(spec.kind); ++n) {
            if (fits(static_cast<Line>(n), spec.kind)) {
                out += (out.empty() ? "" : ", ") + std::string(lineNames[n]) + "=" + written(spec);
            }
        }
    }
    return out;
}

} // namespace pasteurizer::faults
