#include "grade/run_outcome.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pasteurizer::grade {
namespace {

std::string unescaped(std::string_view text) {
    static const std::array<std::pair<std::string_view, char>, 5> entities{
        {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : entities) {
                if (text.substr(i, entity.size()) == entity) {
                    out += c;
                    i += entity.size() - 1;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out += text[i];
        }
    }
    return out;
}

// The value of `attribute="..."` in `element` (the text of a start tag); none when it has none.
std::optional<std::string> attributeOf(std::string_view element, std::string_view attribute) {
    const std::string key = " " + std::string(attribute) + "=\"";
    const auto from = element.find(key);
    if (from == std::string_view::npos) {
        return std::nullopt;
    }
    const auto start = from + key.size();
    const auto end = element.find('"', start);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return unescaped(element.substr(start, end - start));
}

// The start tag `<name ...>` at or after `from`; npos when there is none.
std::string_view startTag(std::string_view xml, std::string_view name, std::size_t& from) {
    const std::string open = "<" + std::string(name) + " ";
    const auto at = xml.find(open, from);
    if (at == std::string_view::npos) {
        from = std::string_view::npos;
        return {};
    }
    const auto end = xml.find('>', at);
    if (end == std::string_view::npos) {
        from = std::string_view::npos;
        return {};
    }
    from = end + 1;
    return xml.substr(at, end + 1 - at);
}

std::string seconds(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%g", value);
    return text.data();
}

// The last line the run said on standard error, without the program's name: what went wrong.
std::string lastProblem(const std::string& errors) {
    std::string_view text(errors);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    // "Try 'pasteurizer-sim --help'." follows a bad command line, and "How to write ...: GUIDE" a mistake
    // in a file it names: the line before it says what.
    for (int n = 0; n < 2; ++n) {
        const auto start = text.rfind('\n');
        std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
        if (n == 0 && (line.starts_with("Try '") || line.starts_with("How to write ")) &&
            start != std::string_view::npos) {
            text = text.substr(0, start);
            continue;
        }
        constexpr std::string_view name = "pasteurizer-sim: ";
        if (line.starts_with(name)) {
            line.remove_prefix(name.size());
        }
        constexpr std::size_t longest = 300;
        return printable(line.substr(0, longest));
    }
    return {};
}

// How the simulated board's run error begins when the firmware itself stopped (docs/firmware.md).
constexpr std::string_view firmwareStopped = "the firmware stopped: ";

std::string failedRules(const std::vector<Verdict>& verdicts, const std::vector<RuleHead>& rules) {
    std::string names;
    int count = 0;
    for (std::size_t i = 0; i < verdicts.size() && i < rules.size(); ++i) {
        if (!verdicts[i].passed) {
            names += (names.empty() ? "" : "; ") + rules[i].name;
            ++count;
        }
    }
    return (count == 1 ? "1 rule failed: " : std::to_string(count) + " rules failed: ") + names;
}

StudentResult rowOf(const Submission& submission, const ClassSettings& settings) {
    StudentResult row;
    row.student = submission.student;
    row.fileName = submission.fileName;
    row.variant = variantOf(settings, submission);
    row.note = submission.boardNote;
    return row;
}

// "64 MB", "1000 MB".
std::string megabytes(std::uint64_t bytes) {
    return std::to_string(bytes / 1'000'000) + " MB";
}

// Why a run that ended with a status other than 0 or 3 could not be graded.
std::string errorOf(const ProcessEnd& end, const std::string& errors, std::chrono::milliseconds limit,
                    const ProcessLimits& limits) {
    const std::string said = lastProblem(errors);
    switch (end.how) {
    case ProcessEnd::How::NotStarted:
        return "the run could not be started: " + end.problem;
    case ProcessEnd::How::TimedOut:
        return "did not finish the batch within the time limit of " +
               seconds(static_cast<double>(limit.count()) / 1000.0) + " s";
    case ProcessEnd::How::Signalled:
        if (end.code == SIGXCPU && limits.processorTime.count() > 0) {
            return "the run was stopped at the limit of a run's processor time, " +
                   std::to_string(limits.processorTime.count()) + " s";
        }
        if (end.code == SIGABRT && limits.addressSpaceBytes > 0 &&
            errors.find("std::bad_alloc") != std::string::npos) {
            return "the run was stopped at the limit of a run's memory, " +
                   megabytes(limits.addressSpaceBytes) + " of address space";
        }
        if (end.code == SIGXFSZ && limits.fileBytes > 0) {
            return "the run was stopped when it wrote past the limit of a run's file size, " +
                   megabytes(limits.fileBytes);
        }
        return "the run crashed (signal " + std::to_string(end.code) + ", " + strsignal(end.code) + ")";
    case ProcessEnd::How::Exited:
        break;
    }
    if (end.code == 2 && said.find("variant") != std::string::npos &&
        (said.find("Unknown option") != std::string::npos ||
         said.find("unknown option") != std::string::npos)) {
        return "this program does not take --variant: plant variants are not built in (" + said + ")";
    }
    if (end.code == 2) {
        return said.empty() ? "the run ended with an error" : said;
    }
    if (end.code == 4) {
        return "did not finish the batch, and left no report" + (said.empty() ? std::string() : ": " + said);
    }
    if (end.code == 1) {
        return "the run could not start" + (said.empty() ? "" : ": " + said);
    }
    return "the run ended with exit status " + std::to_string(end.code) + (said.empty() ? "" : ": " + said);
}

} // namespace

std::optional<ReadReport> readRunReport(const std::string& xml, const std::vector<RuleHead>& rules) {
    std::size_t at = 0;
    const std::string_view suite = startTag(xml, "testsuite", at);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    ReadReport read;
    const auto time = attributeOf(suite, "time");
    read.seconds = time ? std::strtod(time->c_str(), nullptr) : 0.0;
    // <property name="max_run_reached" value="90.000"/>: the cap ended the run before its batch did.
    for (std::size_t property = at;;) {
        const std::string_view tag = startTag(xml, "property", property);
        if (property == std::string_view::npos || xml.find("<testcase ", at) < property) {
            break;
        }
        if (attributeOf(tag, "name") == "max_run_reached") {
            const auto value = attributeOf(tag, "value");
            read.cappedSeconds = value ? std::strtod(value->c_str(), nullptr) : 0.0;
        }
    }
    read.verdicts.resize(rules.size());
    std::vector<bool> seen(rules.size(), false);
    const std::string_view text(xml);
    while (true) {
        const std::string_view testcase = startTag(text, "testcase", at);
        if (at == std::string_view::npos) {
            break;
        }
        const auto name = attributeOf(testcase, "name");
        std::size_t rule = 0;
        while (rule < rules.size() && (!name || rules[rule].name != *name)) {
            ++rule;
        }
        if (rule == rules.size()) {
            continue; // not one of the class's rules
        }
        seen[rule] = true;
        Verdict& verdict = read.verdicts[rule];
        verdict.passed = true;
        if (testcase.ends_with("/>")) {
            continue;
        }
        std::size_t inner = at;
        const std::string_view failure = startTag(text, "failure", inner);
        const auto close = text.find("</testcase>", at);
        if (inner != std::string_view::npos && inner <= close) {
            verdict.passed = false;
            verdict.message = printable(attributeOf(failure, "message").value_or("failed"));
        }
    }
    for (const bool s : seen) {
        if (!s) {
            return std::nullopt;
        }
    }
    return read;
}

StudentResult unrunnable(const Submission& submission, const ClassSettings& settings) {
    StudentResult row = rowOf(submission, settings);
    row.reason = submission.problem;
    return row;
}

StudentResult judgeRun(const Submission& submission, const ClassSettings& settings,
                       const std::vector<RuleHead>& rules, std::chrono::milliseconds limit,
                       const RunLeftovers& run) {
    StudentResult row = rowOf(submission, settings);
    const RunFiles files = runFiles(submission);
    if (run.traceWritten) {
        row.trace = files.trace;
    }
    if (run.pictureWritten) {
        row.picture = files.picture;
    }
    const std::optional<ReadReport> report = run.report ? readRunReport(*run.report, rules) : std::nullopt;
    // A run stopped at its limit was judged at whatever moment it was stopped: no verdict of a batch.
    if (report && run.end.how != ProcessEnd::How::TimedOut) {
        row.verdicts = report->verdicts;
    }
    // A firmware that stopped (a crash, a stack overrun, a sleep nothing wakes) is the controller's
    // failure, not the grader's: its rules as judged until then, and why it stopped.
    const bool exited = run.end.how == ProcessEnd::How::Exited;
    const std::string said = lastProblem(run.errors);
    if (exited && run.end.code == 2 && report && said.starts_with(firmwareStopped)) {
        row.outcome = Outcome::Failed;
        row.reason = said + (failedCount(row) > 0 ? "; " + failedRules(row.verdicts, rules) : std::string());
        return row;
    }
    // 4: --max-run ended the run with no rule failed; 3 also when it ended one in which a rule failed.
    const bool judged = exited && (run.end.code == 0 || run.end.code == 3 || (run.end.code == 4 && report));
    if (!judged) {
        row.reason = errorOf(run.end, run.errors, limit, settings.limits);
        return row;
    }
    if (!report) {
        row.reason = "the run left no report";
        return row;
    }
    // A controller that never finishes its batch fails: every rule judged on what happened until the cap,
    // and the batch's own result.
    if (report->cappedSeconds) {
        row.cappedSeconds = report->cappedSeconds;
        row.outcome = Outcome::Failed;
        row.reason = "did not finish its batch within " + seconds(*report->cappedSeconds) +
                     " s of run time (--max-run)" +
                     (failedCount(row) > 0 ? "; " + failedRules(row.verdicts, rules) : std::string());
        return row;
    }
    row.batchSeconds = report->seconds;
    if (failedCount(row) > 0) {
        row.outcome = Outcome::Failed;
        row.reason = failedRules(row.verdicts, rules);
    } else if (run.end.code == 3) {
        row.reason = "the run could not write its report" +
                     (lastProblem(run.errors).empty() ? "" : ": " + lastProblem(run.errors));
    } else {
        row.outcome = Outcome::Passed;
    }
    return row;
}

} // namespace pasteurizer::grade
