/*
 * Turns the TOML text of a check file into a CheckFile, or into an error that points at the
 * offending line. loadCheckFile fetches the text and hands it to parseCheckFile, whose document
 * goes through readFile and then readRule, one table at a time. The helpers below throw Mistake
 * with a line number as soon as something is wrong, so the first mistake ends the reading and no
 * partly read rule is kept. The order of the strings in a rule's conditions is shared by readKind,
 * conditionLines and describeRule. describeRule goes the other way and puts a finished rule into
 * words.
 */
#include "run/checks/check_file.h"

#include "run/input_file.h"
#include "run/run_duration.h"
#include "run/signals/run_signals.h"
#include "run/toml_reading.h"

#include <algorithm>
#include <set>

namespace pasteurizer {
namespace {

using toml_reading::lineOf;
using toml_reading::Mistake;

// The key must be in the table: get gives null for an absent one and the node is used without a
// test. Callers check contains first, or pass the key that decided the kind.
std::string stringAt(const toml::table& table, std::string_view key, const std::string& name) {
    const toml::node* node = table.get(key);
    if (!node->is_string()) {
        throw Mistake{lineOf(*node), "check \"" + name + "\": " + std::string(key) + " takes a string"};
    }
    return std::string(**node->as_string());
}

// The line of each of the rule's conditions.
std::vector<int> conditionLines(const toml::table& table, const CheckRule& rule) {
    // Runs after readKind has accepted the table, so the keys looked up here are present.
    const auto at = [&table](std::string_view key) { return lineOf(*table.get(key)); };
    switch (rule.kind) {
    case CheckKind::Never:
        return {at("never")};
    case CheckKind::Always:
        return {at("always")};
    case CheckKind::Eventually:
        return {at("eventually")};
    case CheckKind::Response:
        return {at("after"), at("eventually")};
    case CheckKind::SerialLine:
        return {};
    case CheckKind::Sequence:
        break;
    }
    // Only a sequence gets here. Each step has its own line, so a bad condition in a list spread
    // over several lines is reported where it stands.
    std::vector<int> lines;
    for (const toml::node& step : *table.get_as<toml::array>("sequence")) {
        lines.push_back(lineOf(step));
    }
    return lines;
}

// Every expression of the rule compiles over the run's signals.
void compileAll(const toml::table& table, const CheckRule& rule) {
    if (!specOf(rule.kind).conditions) {
        return; // text, not a condition
    }
    // lines[i] must belong to conditions[i]: for a response both hold the trigger first and the
    // answer second, for a sequence both follow the array.
    const std::vector<int> lines = conditionLines(table, rule);
    for (std::size_t i = 0; i < rule.conditions.size(); ++i) {
        if (const auto compiles = checkCondition(rule.conditions[i]); !compiles) {
            throw Mistake{lines[i], "check \"" + rule.name + "\": " + compiles.error().message()};
        }
    }
}

// Sets the rule's kind and fills its conditions. The kind is settled by counting the kinds' keys:
// after beside eventually counts 1, a response; never beside after counts 2 and is refused, as is
// a table with none.
void readKind(const toml::table& table, CheckRule& rule) {
    // The keys of the kinds the table holds; eventually beside after is the answer of a response.
    const bool after = table.contains("after");
    int kinds = 0;
    for (const CheckKindSpec& spec : checkKindSpecs) {
        if (table.contains(spec.key) && !(after && spec.kind == CheckKind::Eventually)) {
            // With several keys the last one in the table's order stays here, which does no harm
            // since any count but 1 throws below.
            rule.kind = spec.kind;
            ++kinds;
        }
    }
    if (kinds != 1) {
        throw Mistake{rule.line, "check \"" + rule.name + "\" needs exactly one of " + checkKindsShown()};
    }
    if (rule.kind == CheckKind::SerialLine) {
        rule.conditions = {stringAt(table, "eventually_serial", rule.name)};
        // The text is not compiled later as a condition would be, so an empty one has to be
        // refused here.
        if (rule.conditions[0].empty()) {
            throw Mistake{
                lineOf(*table.get("eventually_serial")),
                "check \"" + rule.name +
                    "\": eventually_serial takes the text a line must hold, such as \"batch done\""};
        }
        return;
    }
    if (rule.kind == CheckKind::Never || rule.kind == CheckKind::Always ||
        rule.kind == CheckKind::Eventually) {
        rule.conditions = {stringAt(table, specOf(rule.kind).key, rule.name)};
    } else if (rule.kind == CheckKind::Response) {
        // A response is useless without its answer and its time limit, so both are required here;
        // the value of within is parsed later, in readRule.
        if (!table.contains("eventually") || !table.contains("within")) {
            throw Mistake{rule.line, "check \"" + rule.name + "\": after needs within and eventually"};
        }
        rule.conditions = {stringAt(table, "after", rule.name), stringAt(table, "eventually", rule.name)};
    } else {
        const toml::node* node = table.get("sequence");
        const toml::array* steps = node->as_array();
        // as_array gives null when the value is not a list, and fewer than two steps would leave
        // no order to check.
        if (steps == nullptr || steps->size() < 2) {
            throw Mistake{lineOf(*node), "check \"" + rule.name +
                                             "\": sequence takes a list of two or more "
                                             "conditions, such as [\"valve\", \"heater\"]"};
        }
        for (const toml::node& step : *steps) {
            if (!step.is_string()) {
                throw Mistake{lineOf(step), "check \"" + rule.name + "\": sequence takes strings"};
            }
            rule.conditions.emplace_back(**step.as_string());
        }
    }
}

// weight = N: what the rule counts for in a class's score, a number above 0; 1 unless given.
void readWeight(const toml::table& table, CheckRule& rule) {
    const toml::node* weight = table.get("weight");
    if (weight == nullptr) {
        return;
    }
    // A whole number converts too, so weight = 2 reads as 2.0, while a string gives no value.
    const std::optional<double> value = weight->value<double>();
    constexpr double heaviest = 1e6;
    // Written as !(value > 0) so that NaN is refused along with zero and negatives; the upper
    // bound also shuts out infinity, and 1e6 itself is accepted.
    if (!value || !(*value > 0.0) || *value > heaviest) {
        throw Mistake{lineOf(*weight),
                      "check \"" + rule.name + "\": weight takes a number above 0, such as 2"};
    }
    rule.weight = *value;
}

// The keys a [[check]] table takes: its name, the kinds' keys, within and weight.
const std::vector<std::string_view>& checkKeys() {
    // Built once, on the first call. The views stay valid because they refer to literals and to
    // the constant table of kinds.
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> all{"name"};
        for (const CheckKindSpec& spec : checkKindSpecs) {
            all.push_back(spec.key);
        }
        all.insert(all.end(), {"within", "weight"});
        return all;
    }();
    return keys;
}

// The order of the steps matters: the name is read before the kind because later messages quote
// it, the kind before within because it decides whether within is allowed, and the conditions are
// compiled last, once they are all gathered.
CheckRule readRule(const toml::table& table) {
    CheckRule rule;
    rule.line = lineOf(table);
    // Unknown keys are refused before anything is read, so a misspelt "wihtin" is reported instead
    // of being silently ignored.
    for (auto&& [key, node] : table) {
        if (std::ranges::find(checkKeys(), key.str()) == checkKeys().end()) {
            std::string known;
            for (const std::string_view name : checkKeys()) {
                known += (known.empty() ? "" : ", ") + std::string(name);
            }
            throw Mistake{lineOf(node),
                          "unknown key \"" + std::string(key.str()) + "\" (a check takes " + known + ")"};
        }
    }
    if (!table.contains("name")) {
        throw Mistake{rule.line, "a check needs a name"};
    }
    rule.name = stringAt(table, "name", "");
    // True for an empty name as well as for one made only of spaces and tabs.
    if (rule.name.find_first_not_of(" \t") == std::string::npos) {
        throw Mistake{lineOf(*table.get("name")), "a check needs a name that is not empty"};
    }
    readKind(table, rule);
    if (const toml::node* within = table.get("within")) {
        // So within beside never, always or sequence is an error, not a setting without effect.
        if (specOf(rule.kind).within == Within::Never) {
            throw Mistake{lineOf(*within),
                          "check \"" + rule.name + "\": within goes with eventually or eventually_serial"};
        }
        const std::string text = stringAt(table, "within", rule.name);
        rule.within = parseRunDuration(text);
        if (!rule.within) {
            throw Mistake{lineOf(*within), "check \"" + rule.name +
                                               "\": within takes a time such as \"90s\", "
                                               "\"500ms\" or \"1500 ticks\", not \"" +
                                               text + "\""};
        }
    }
    readWeight(table, rule);
    compileAll(table, rule);
    return rule;
}

// Checks the top level of the document, then reads its tables in file order, which is the order
// the rules keep.
CheckFile readFile(const toml::table& document, const std::string& path) {
    CheckFile file;
    file.path = path;
    std::set<std::string> names;
    for (auto&& [key, node] : document) {
        if (key.str() != "check") {
            throw Mistake{lineOf(node), "unknown key \"" + std::string(key.str()) +
                                            "\" (a check file holds [[check]] tables)"};
        }
    }
    const toml::array* checks = document.get_as<toml::array>("check");
    if (checks == nullptr || checks->empty()) {
        throw Mistake{1, "no [[check]] table"};
    }
    if (auto fits = checkEntryCount(checks->size(), "[[check]] tables"); !fits) {
        // Indexes count from 0, so this entry is the first one beyond mostInputEntries.
        throw Mistake{lineOf((*checks)[mostInputEntries]), fits.error().message()};
    }
    for (const toml::node& node : *checks) {
        const toml::table* table = node.as_table();
        if (table == nullptr) {
            throw Mistake{lineOf(node), "check must be a [[check]] table"};
        }
        CheckRule rule = readRule(*table);
        // insert reports false for a name already in the set. Names are compared exactly, so
        // "Pump" and "pump" are two rules, and the line given is that of the later one.
        if (!names.insert(rule.name).second) {
            throw Mistake{rule.line, "a second check named \"" + rule.name + "\""};
        }
        file.rules.push_back(std::move(rule));
    }
    return file;
}

} // namespace

Expected<CheckFile> parseCheckFile(std::string_view text, const std::string& path) {
    return toml_reading::parseFile<CheckFile>(
        text, path, [&path](const toml::table& document) { return readFile(document, path); });
}

Expected<CheckFile> loadCheckFile(const std::string& path) {
    const auto text = readInputFile(path, "check file");
    if (!text) {
        return text.error();
    }
    return parseCheckFile(*text, path);
}

std::string describeRule(const CheckRule& rule) {
    // Empty when the rule has no time limit, so the callers can append it without a test.
    const auto within = [&rule] { return rule.within ? " within " + formatRunTime(*rule.within) : ""; };
    switch (rule.kind) {
    case CheckKind::Never:
    case CheckKind::Always:
        return std::string(specOf(rule.kind).key) + " " + rule.conditions[0];
    case CheckKind::Eventually:
        return "eventually " + rule.conditions[0] + within();
    case CheckKind::Response:
        return "after " + rule.conditions[0] + within() + " eventually " + rule.conditions[1];
    case CheckKind::SerialLine:
        return "eventually_serial \"" + rule.conditions[0] + "\"" + within();
    case CheckKind::Sequence: {
        std::string text = "sequence";
        for (const std::string& step : rule.conditions) {
            // The first step is told by its address, not its text, so a condition that returns
            // later still gets its "then": "sequence valve then heater then valve".
            text += (&step == &rule.conditions.front() ? " " : " then ") + step;
        }
        return text;
    }
    }
    return "";
}

} // namespace pasteurizer
