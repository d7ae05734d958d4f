/*
 * Turns the graded results of a class into TOML text and back, so that a later merge can work from
 * the file alone. Writing goes from the class down to each row and its verdicts. Reading goes the
 * same way over the parsed document, and the first mistake thrown on the way refuses the whole
 * file. The two directions must agree on every key and on what a missing key means, so a change to
 * one needs the same change in the other. A student count at the very end shows whether the text
 * is whole.
 */
#include "grade/results_file.h"

#include "run/toml_reading.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <toml++/toml.h>

namespace pasteurizer::grade {
namespace {

toml::table rowTable(const StudentResult& row) {
    // These seven keys are written even when their value is empty, because rowOf refuses a row
    // that lacks one of them.
    toml::table table{
        {"student", row.student}, {"file", row.fileName},   {"outcome", outcomeName(row.outcome)},
        {"reason", row.reason},   {"variant", row.variant}, {"trace", row.trace},
        {"picture", row.picture}};
    // A time is left out rather than written as 0: the missing key reads back as no time, where 0
    // would read back as a measured one.
    if (row.batchSeconds) {
        table.insert("batch_seconds", *row.batchSeconds);
    }
    if (row.cappedSeconds) {
        table.insert("capped_seconds", *row.cappedSeconds);
    }
    // An empty note or serial text needs no key, since rowOf reads a missing one as empty.
    if (!row.note.empty()) {
        table.insert("note", row.note);
    }
    if (!row.serial.empty()) {
        table.insert("serial", row.serial);
    }
    // An array keeps its order, and the order matters: verdict i belongs to rule i of the class.
    toml::array verdicts;
    for (const Verdict& verdict : row.verdicts) {
        verdicts.push_back(toml::table{{"passed", verdict.passed}, {"message", verdict.message}});
    }
    table.insert("verdict", std::move(verdicts));
    return table;
}

// A mistake in the file as a whole: the rows carry no line worth naming.
toml_reading::Mistake bad(std::string what) {
    return {0, std::move(what)};
}

// For keys that must be there. An empty string passes; a missing key or a value of another type
// throws.
std::string text(const toml::table& table, std::string_view key) {
    const auto value = table[key].value<std::string>();
    if (!value) {
        throw bad("\"" + std::string(key) + "\" is missing or not a string");
    }
    return *value;
}

StudentResult rowOf(const toml::table& table) {
    StudentResult row;
    // Read first, so that the mistakes thrown further down can name the student.
    row.student = text(table, "student");
    row.fileName = text(table, "file");
    const auto outcome = outcomeNamed(text(table, "outcome"));
    if (!outcome) {
        throw bad("student \"" + row.student + "\": unknown outcome");
    }
    row.outcome = *outcome;
    row.reason = text(table, "reason");
    row.variant = text(table, "variant");
    row.trace = text(table, "trace");
    row.picture = text(table, "picture");
    // A missing key gives an empty optional, not a mistake. A whole number such as 90 is taken
    // too, as 90.0.
    row.batchSeconds = table["batch_seconds"].value<double>();
    row.cappedSeconds = table["capped_seconds"].value<double>();
    row.note = table["note"].value_or(std::string());
    row.serial = table["serial"].value_or(std::string());
    // A row without this array keeps an empty list of verdicts.
    if (const toml::array* verdicts = table["verdict"].as_array()) {
        for (const toml::node& node : *verdicts) {
            const toml::table* verdict = node.as_table();
            if (verdict == nullptr) {
                throw bad("student \"" + row.student + "\": a verdict is not a table");
            }
            // A verdict that does not say whether it passed counts as failed, but one without a
            // message refuses the file.
            row.verdicts.push_back({(*verdict)["passed"].value_or(false), text(*verdict, "message")});
        }
    }
    return row;
}

ClassResult classOf(const toml::table& document) {
    ClassResult result;
    result.checkFile = text(document, "check");
    result.runOptions = document["options"].value_or(std::string());
    // Shards count from 1, so the 0 that stands in for a missing number fails the range check
    // below. Shard 2 of 3 is accepted; shard 0 of 3 and shard 4 of 3 are refused.
    result.shard = document["shard"].value_or(0);
    result.shards = document["shards"].value_or(0);
    if (result.shards < 1 || result.shard < 1 || result.shard > result.shards) {
        throw bad("shard and shards are missing or wrong");
    }
    if (const toml::array* rules = document["rule"].as_array()) {
        for (const toml::node& node : *rules) {
            const toml::table* rule = node.as_table();
            if (rule == nullptr) {
                throw bad("a rule is not a table");
            }
            // A rule needs a name; without a weight it weighs 1.
            result.rules.push_back({text(*rule, "name"), (*rule)["weight"].value_or(1.0)});
        }
    }
    if (const toml::array* students = document["student"].as_array()) {
        for (const toml::node& node : *students) {
            const toml::table* row = node.as_table();
            if (row == nullptr) {
                throw bad("a student is not a table");
            }
            result.students.push_back(rowOf(*row));
        }
    }
    // The [end] that only a whole file has.
    const auto counted = document["end"]["students"].value<std::int64_t>();
    if (!counted) {
        throw bad("the results are cut short: they have no [end] with the count of students (was the "
                  "grading interrupted, or the file copied in part?)");
    }
    // With 30 counted and only 29 student tables read, the file is refused rather than merged
    // without the missing one.
    if (*counted != static_cast<std::int64_t>(result.students.size())) {
        throw bad("the results hold " + std::to_string(result.students.size()) +
                  " students where their [end] counts " + std::to_string(*counted) + ": some are missing");
    }
    return result;
}

} // namespace

std::string resultsText(const ClassResult& result) {
    toml::table document{{"check", result.checkFile}, {"shard", result.shard}, {"shards", result.shards}};
    if (!result.runOptions.empty()) {
        document.insert("options", result.runOptions);
    }
    toml::array rules;
    for (const RuleHead& rule : result.rules) {
        rules.push_back(toml::table{{"name", rule.name}, {"weight", rule.weight}});
    }
    document.insert("rule", std::move(rules));
    toml::array students;
    for (const StudentResult& row : result.students) {
        students.push_back(rowTable(row));
    }
    document.insert("student", std::move(students));
    // The [end] table is added as text after the document, not inserted into it: toml++ prints a
    // table's keys in sorted order, which would put "end" ahead of "student". Its header names a
    // top-level table, so it does not become part of the last student.
    std::ostringstream out;
    out << "# The results of a graded class, for pasteurizer-sim grade --merge.\n" << document << "\n";
    // Last, so that a file cut anywhere lacks it.
    out << "\n[end]\nstudents = " << result.students.size() << "\n";
    return out.str();
}

Expected<ClassResult> readResults(std::string_view text, const std::string& path) {
    // Mistakes thrown anywhere below classOf leave through parseFile, which has the path to name
    // in the message.
    return toml_reading::parseFile<ClassResult>(text, path, classOf);
}

} // namespace pasteurizer::grade
