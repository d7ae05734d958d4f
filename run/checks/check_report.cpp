/*
 * Writes the outcomes of a run's checks as plain text for a reader or as JUnit XML for tools. Both
 * reports use the same wording for when a rule was decided, and both tell a rule that failed from
 * a rule in error. An error is also in the Failed state, so the counts of failures subtract the
 * errors.
 */
#include "run/checks/check_report.h"

#include "run/run_duration.h"

#include <algorithm>
#include <cstdio>

namespace pasteurizer {
namespace {

// Makes text fit for both XML attributes and element content. Each character is looked at once, so
// the & of an entity just written is not escaped again. The bytes of UTF-8 letters are compared as
// unsigned and pass through unchanged; other control characters are dropped.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Control characters other than tab and line ends are not allowed in XML 1.0.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
                out += c;
            }
        }
    }
    return out;
}

std::string at(const CheckOutcome& outcome) {
    return "at t = " + formatRunTime(outcome.time) + " (tick " + std::to_string(outcome.tick) + ")";
}

// The count is in microseconds, so 1500000 gives "1.500".
std::string seconds(RunTime time) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3f", static_cast<double>(time.count()) / 1e6);
    return text.data();
}

} // namespace

// A reason is shown only for a failed outcome, and a rule in error is marked apart from one whose
// condition failed.
std::string describeOutcome(const CheckOutcome& outcome) {
    switch (outcome.state) {
    case CheckState::Pending:
        return "pending";
    case CheckState::Passed:
        return "passed " + at(outcome);
    case CheckState::Failed:
        return (outcome.ruleError ? "RULE ERROR " : "FAILED ") + at(outcome) + ": " + outcome.reason;
    }
    return "";
}

std::string textReport(const std::vector<CheckOutcome>& outcomes, const std::string& checkFile,
                       const std::string& plant) {
    std::string text = "Checks (" + checkFile + "):\n";
    if (!plant.empty()) {
        text += "  plant: " + plant + "\n";
    }
    for (const CheckOutcome& o : outcomes) {
        text += "  " + o.name + ": " + describeOutcome(o) + "\n";
        if (o.state == CheckState::Failed) {
            text += "      rule: " + o.rule + "\n      signals: " + o.values + "\n";
        }
    }
    const auto failed = std::count_if(outcomes.begin(), outcomes.end(),
                                      [](const CheckOutcome& o) { return o.state == CheckState::Failed; });
    const auto errors =
        std::count_if(outcomes.begin(), outcomes.end(), [](const CheckOutcome& o) { return o.ruleError; });
    // With 5 outcomes, 2 of them Failed and 1 of those in error, this reads "3 of 5 checks passed,
    // 1 failed, 1 in error". Parts that would say 0 are left out, and whatever has not failed
    // counts as passed, a pending rule included.
    text += std::to_string(outcomes.size() - static_cast<std::size_t>(failed)) + " of " +
            std::to_string(outcomes.size()) + " checks passed" +
            (failed != errors ? ", " + std::to_string(failed - errors) + " failed" : "") +
            (errors != 0 ? ", " + std::to_string(errors) + " in error" : "") + "\n";
    return text;
}

std::string junitReport(const std::vector<CheckOutcome>& outcomes, const std::string& checkFile,
                        RunTime duration, const std::string& plant, std::optional<RunTime> capped) {
    // A rule in error is a JUnit error, a rule that failed a failure.
    const auto errors =
        std::count_if(outcomes.begin(), outcomes.end(), [](const CheckOutcome& o) { return o.ruleError; });
    // Unlike the text report's count, this one already leaves the errors out: 2 Failed with 1 in
    // error gives failures="1" errors="1".
    const auto failed = std::count_if(outcomes.begin(), outcomes.end(),
                                      [](const CheckOutcome& o) { return o.state == CheckState::Failed; }) -
                        errors;
    // Escaped once here, as it serves both as the suite's name and as the classname of each test
    // case.
    const std::string suite = escaped(checkFile);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites tests=\"" + std::to_string(outcomes.size()) + "\" failures=\"" +
           std::to_string(failed) + "\" errors=\"" + std::to_string(errors) + "\" time=\"" +
           seconds(duration) + "\">\n";
    xml += "  <testsuite name=\"" + suite + "\" tests=\"" + std::to_string(outcomes.size()) +
           "\" failures=\"" + std::to_string(failed) + "\" errors=\"" + std::to_string(errors) +
           "\" skipped=\"0\" time=\"" + seconds(duration) + "\">\n";
    // The properties element is written only when it has something to hold.
    if (!plant.empty() || capped) {
        xml += "    <properties>\n";
        if (!plant.empty()) {
            xml += "      <property name=\"plant\" value=\"" + escaped(plant) + "\"/>\n";
        }
        if (capped) {
            xml += "      <property name=\"max_run_reached\" value=\"" + seconds(*capped) + "\"/>\n";
        }
        xml += "    </properties>\n";
    }
    for (const CheckOutcome& o : outcomes) {
        // This time is the outcome's own, while the suite above carries the duration of the run.
        xml += "    <testcase name=\"" + escaped(o.name) + "\" classname=\"" + suite + "\" time=\"" +
               seconds(o.time) + "\"";
        if (o.state != CheckState::Failed) {
            xml += "/>\n";
            continue;
        }
        // Kept in one string so that the opening and closing tags match.
        const std::string element = o.ruleError ? "error" : "failure";
        xml += ">\n      <" + element + " message=\"";
        xml += escaped((o.ruleError ? "rule error " : "failed ") + at(o) + ": " + o.reason);
        // The rule's text goes in the type attribute and the signal values in the element's body,
        // both escaped, since conditions can hold characters such as < and &.
        xml += "\" type=\"" + escaped(o.rule) + "\">" + escaped(o.values);
        xml += "</" + element + ">\n    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

} // namespace pasteurizer
