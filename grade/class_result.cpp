/*
 * Gives the reports their shared vocabulary and arithmetic: outcome names, verdict counts, scores,
 * their text form and the order of rows. The functions keep no state, so a row gets the same score
 * and wording in each report.
 */
#include "grade/class_result.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace pasteurizer::grade {

std::string_view outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Passed:
        return "passed";
    case Outcome::Failed:
        return "failed";
    case Outcome::Error:
        break;
    }
    return "error";
}

// Searches through outcomeName, so the two can't drift apart; an unknown name gives nullopt.
std::optional<Outcome> outcomeNamed(std::string_view name) {
    for (const Outcome outcome : {Outcome::Passed, Outcome::Failed, Outcome::Error}) {
        if (outcomeName(outcome) == name) {
            return outcome;
        }
    }
    return std::nullopt;
}

int passedCount(const StudentResult& result) {
    return static_cast<int>(std::count_if(result.verdicts.begin(), result.verdicts.end(),
                                          [](const Verdict& v) { return v.passed; }));
}

int failedCount(const StudentResult& result) {
    return static_cast<int>(result.verdicts.size()) - passedCount(result);
}

// A rule without a verdict counts in the total but not as passed. Weights 1, 2 and 3 with the
// second failed give 100 * 4 / 6, shown as "66.7". Without rules the total is 0 and the division
// is skipped.
double score(const StudentResult& result, const std::vector<RuleHead>& rules) {
    if (result.outcome == Outcome::Error) {
        return 0.0;
    }
    double total = 0.0;
    double passed = 0.0;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        total += rules[i].weight;
        if (i < result.verdicts.size() && result.verdicts[i].passed) {
            passed += rules[i].weight;
        }
    }
    return total > 0.0 ? 100.0 * passed / total : 0.0;
}

std::string finishesWithin(double seconds) {
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), "%g", seconds);
    return "finishes its batch within " + std::string(text.data()) + " s";
}

std::string formatScore(double score) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f", std::round(score * 10.0) / 10.0);
    std::string out = text.data();
    if (out.size() > 2 && out.ends_with(".0")) {
        out.resize(out.size() - 2);
    }
    return out;
}

// std::sort may reorder equal elements, so the file name settles the order of students with the
// same name.
void sortStudents(std::vector<StudentResult>& students) {
    std::sort(students.begin(), students.end(), [](const StudentResult& a, const StudentResult& b) {
        return a.student != b.student ? a.student < b.student : a.fileName < b.fileName;
    });
}

} // namespace pasteurizer::grade
