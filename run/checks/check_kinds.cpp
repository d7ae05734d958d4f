/*
 * Builds two texts from checkKindSpecs, the kinds' names for messages and their written forms for
 * help, both in the table's order.
 */
#include "run/checks/check_kinds.h"

namespace pasteurizer {

std::string checkKindsShown() {
    std::string out;
    for (const CheckKindSpec& spec : checkKindSpecs) {
        const bool last = &spec == &checkKindSpecs.back();
        // The separator precedes each entry but the first.
        out += (out.empty() ? "" : last ? ", or " : ", ") + std::string(spec.shown);
    }
    return out;
}

std::string checkKindsForms() {
    std::string out;
    for (const CheckKindSpec& spec : checkKindSpecs) {
        out += (out.empty() ? "" : "; ") + std::string(spec.form);
    }
    return out;
}

} // namespace pasteurizer
