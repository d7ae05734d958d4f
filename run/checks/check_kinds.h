#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The kinds of rule a check file can hold, in one table: the key that makes each, how it is written, what
// it takes. The check file's reader, the checker, the reports and the help all read it.

namespace pasteurizer {

/// The kinds of rule a check file can hold.
enum class CheckKind : std::uint8_t {
    Never,      // never = "COND": fails at the first tick where COND holds
    Always,     // always = "COND": fails at the first tick where COND does not hold
    Eventually, // eventually = "COND" [within]: passes at the first tick where COND holds
    Response,   // after = "TRIGGER", within, eventually = "COND": each rise of TRIGGER is answered in time
    Sequence,   // sequence = [...]: the conditions become true in this order
    SerialLine, // eventually_serial = "TEXT" [within]: passes at the first serial line that holds TEXT
};

/// How `within` goes with a kind of rule.
enum class Within : std::uint8_t { Never, Optional, Required };

/// One kind of rule.
struct CheckKindSpec {
    CheckKind kind;
    std::string_view key;   // the key that makes a rule of this kind, and its first word in a report
    std::string_view shown; // how the kind is named in a list of kinds: "after with eventually"
    std::string_view form;  // how a check file writes it: "never = \"COND\""
    Within within;
    bool conditions; // its strings are conditions over the run's signals (else text a serial line holds)
};

/// Every kind, in the order of CheckKind.
inline constexpr std::array<CheckKindSpec, 6> checkKindSpecs{{
    {CheckKind::Never, "never", "never", "never = \"COND\"", Within::Never, true},
    {CheckKind::Always, "always", "always", "always = \"COND\"", Within::Never, true},
    {CheckKind::Eventually, "eventually", "eventually", "eventually = \"COND\" [within]", Within::Optional,
     true},
    {CheckKind::Response, "after", "after with eventually",
     "after = \"TRIGGER\", within, eventually = \"COND\"", Within::Required, true},
    {CheckKind::Sequence, "sequence", "sequence", "sequence = [\"COND\", \"COND\", ...]", Within::Never,
     true},
    {CheckKind::SerialLine, "eventually_serial", "eventually_serial", "eventually_serial = \"TEXT\" [within]",
     Within::Optional, false},
}};

static_assert(std::ranges::all_of(checkKindSpecs, [](const CheckKindSpec& s) {
    return &s - checkKindSpecs.data() == static_cast<std::ptrdiff_t>(s.kind);
}));

/// The table's row of `kind`.
constexpr const CheckKindSpec& specOf(CheckKind kind) {
    return checkKindSpecs[static_cast<std::size_t>(kind)];
}

/// The kinds as a list of their names: "never, always, eventually, after with eventually, sequence, or
/// eventually_serial".
std::string checkKindsShown();

/// The kinds as a check file writes them, for the help: "never = \"COND\"; always = \"COND\"; ...".
std::string checkKindsForms();

} // namespace pasteurizer
