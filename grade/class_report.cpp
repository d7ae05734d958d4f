/*
 * Turns a graded class into text: a class page, a page for one student, two CSV tables and a JUnit
 * document, each built up in a string and returned to the caller. Nothing here opens a file;
 * pictures and serial lines come in through the caller's FileReader, which answers an empty string
 * when it has nothing to give. Verdicts pair with rules by index, and a row may hold fewer
 * verdicts than there are rules, so loops run over the rules and check the index first. Text from
 * rows and the check file is stored raw and passes through escapedForMarkup or csvField as it is
 * written.
 */
#include "grade/class_report.h"

#include "grade/submissions.h"

#include <array>
#include <cstdio>

namespace pasteurizer::grade {
namespace {

// snprintf gets the buffer's size, so a number too long for it is cut short instead of
// overrunning. fixed(9.726, 2) gives "9.73".
std::string fixed(double value, int decimals) {
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
    return text.data();
}

// The cap is tested first, so a capped row shows its limit even if batchSeconds were set too. A
// cap of 90 gives "not within 90 s", a finish at 71.456 gives "71.46 s", and a row with neither
// gets a dash. The result holds no markup characters, so callers insert it unescaped.
std::string batchTime(const StudentResult& row) {
    if (row.cappedSeconds) {
        return "not within " + fixed(*row.cappedSeconds, 0) + " s";
    }
    return row.batchSeconds ? fixed(*row.batchSeconds, 2) + " s" : std::string("—");
}

// The three add up to the number of students, because countOutcomes puts whatever is neither
// passed nor failed under errors.
struct Counts {
    int passed = 0;
    int failed = 0;
    int errors = 0;
};

Counts countOutcomes(const ClassResult& result) {
    Counts counts;
    for (const StudentResult& row : result.students) {
        (row.outcome == Outcome::Passed   ? counts.passed
         : row.outcome == Outcome::Failed ? counts.failed
                                          : counts.errors) += 1;
    }
    return counts;
}

constexpr std::string_view style = R"(
body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; }
p.summary { margin-top: 0; }
table { border-collapse: collapse; font-size: 0.9em; }
th, td { border: 1px solid #bbb; padding: 0.3em 0.5em; vertical-align: top; text-align: left; }
thead th { background: #eef1f5; position: sticky; top: 0; }
th.rule { writing-mode: vertical-rl; transform: rotate(180deg); white-space: nowrap; font-weight: normal; }
td.verdict { text-align: center; font-weight: bold; }
td.yes { color: #17803d; }
td.no { color: #c0141b; background: #fdecec; }
td.unknown { color: #999; }
tr.passed td.outcome { background: #e3f5e8; color: #17803d; }
tr.failed td.outcome { background: #fdecec; color: #c0141b; }
tr.error td.outcome { background: #fff1d6; color: #8a5a00; }
td.number { text-align: right; white-space: nowrap; }
td.reason { max-width: 28em; }
img.run { width: 285px; height: 180px; display: block; }
ul.rules { columns: 2; font-size: 0.9em; }
)";

// Leaves body open for the table that follows; classHtml closes it. The shard is named only when
// the class was split, so an unsplit class shows just its counts.
void addHead(std::string& html, const ClassResult& result) {
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += "<title>Class report: " + escapedForMarkup(result.checkFile) + "</title>\n";
    html += "<style>" + std::string(style) + "</style>\n</head>\n<body>\n";
    const Counts counts = countOutcomes(result);
    html += "<h1>Class report: " + escapedForMarkup(result.checkFile) + "</h1>\n";
    html += "<p class=\"summary\">" + std::to_string(result.students.size()) +
            " students: " + std::to_string(counts.passed) + " passed, " + std::to_string(counts.failed) +
            " failed, " + std::to_string(counts.errors) + " could not be graded" +
            (result.shards > 1
                 ? " (shard " + std::to_string(result.shard) + " of " + std::to_string(result.shards) + ")"
                 : "") +
            ".</p>\n";
    if (!result.runOptions.empty()) {
        html +=
            "<p class=\"options\">Each run: <code>" + escapedForMarkup(result.runOptions) + "</code></p>\n";
    }
    html += "<ul class=\"rules\">\n";
    for (const RuleHead& rule : result.rules) {
        html += "<li>" + escapedForMarkup(rule.name) + " (weight " + formatScore(rule.weight) + ")</li>\n";
    }
    html += "</ul>\n";
}

// The columns must stay in step with the cells addRow writes: four fixed ones, one per rule, then
// four more. A check file with 3 rules gives 11 columns. The table and its tbody stay open for the
// rows.
void addTableHead(std::string& html, const ClassResult& result) {
    html += "<table>\n<thead>\n<tr><th>Student</th><th>Outcome</th><th>Score</th><th>Batch finished</th>";
    for (const RuleHead& rule : result.rules) {
        html += "<th class=\"rule\">" + escapedForMarkup(rule.name) + "</th>";
    }
    html += "<th>Plant variant</th><th>Run</th><th>Trace</th><th>Reason</th></tr>\n</thead>\n<tbody>\n";
}

// Writes one cell per rule, whatever the number of verdicts, so the later columns stay aligned.
// With 5 rules and 3 verdicts, the last two cells are dashes.
void addVerdicts(std::string& html, const ClassResult& result, const StudentResult& row) {
    for (std::size_t i = 0; i < result.rules.size(); ++i) {
        if (i >= row.verdicts.size()) {
            html += "<td class=\"verdict unknown\">–</td>";
        } else if (row.verdicts[i].passed) {
            html += "<td class=\"verdict yes\" title=\"passed\">✓</td>";
        } else {
            html +=
                "<td class=\"verdict no\" title=\"" + escapedForMarkup(row.verdicts[i].message) + "\">✗</td>";
        }
    }
}

void addRow(std::string& html, const ClassResult& result, const StudentResult& row, const FileReader& read) {
    const std::string outcome(outcomeName(row.outcome));
    // The outcome serves both as CSS class and as visible text. It needs no escaping, being one of
    // the three fixed words of outcomeName, unlike the student's name and page path.
    html += "<tr class=\"" + outcome + "\"><td><a href=\"" + escapedForMarkup(studentPage(row)) + "\">" +
            escapedForMarkup(row.student) + "</a></td><td class=\"outcome\">" + outcome +
            "</td><td class=\"number\">" + formatScore(score(row, result.rules)) +
            "</td><td class=\"number\">" + batchTime(row) + "</td>";
    addVerdicts(html, result, row);
    html += "<td>" + escapedForMarkup(row.variant) + "</td><td>";
    // An empty path means the run has no picture, so the reader isn't called for it. A picture
    // that can't be read also comes back empty, and then the cell stays blank instead of holding a
    // broken image.
    const std::string picture = row.picture.empty() ? std::string() : read(row.picture);
    if (!picture.empty()) {
        html += "<img class=\"run\" alt=\"the run of " + escapedForMarkup(row.student) +
                "\" src=\"data:image/png;base64," + base64(picture) + "\">";
    }
    html += "</td><td>";
    if (!row.trace.empty()) {
        html += "<a href=\"" + escapedForMarkup(row.trace) + "\">trace</a>";
    }
    html += "</td><td class=\"reason\">" + escapedForMarkup(row.reason);
    if (!row.note.empty()) {
        html += "<br><small>" + escapedForMarkup(row.note) + "</small>";
    }
    html += "</td></tr>\n";
}

// Only the name is escaped here. The suite and the inner element go in as they stand, so the
// caller must have escaped their text already. An empty inner element marks a passed case and
// gives a self-closing tag.
std::string testcase(const std::string& name, const std::string& suite, std::string_view inner) {
    std::string xml = "    <testcase name=\"" + escapedForMarkup(name) + "\" classname=\"" + suite + "\"";
    if (inner.empty()) {
        return xml + "/>\n";
    }
    return xml + ">\n      " + std::string(inner) + "\n    </testcase>\n";
}

} // namespace

std::string escapedForMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : wellFormedUtf8(text)) {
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
        case '\'':
            out += "&#39;";
            break;
        default:
            // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character
            // would be negative, compare below 0x20 and be dropped. Tab and line feed are kept; a
            // carriage return is dropped with the other control characters, which XML 1.0 mostly
            // forbids even as references.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') {
                out += c;
            }
        }
    }
    return out;
}

std::string csvField(std::string_view text) {
    std::string field = wellFormedUtf8(text);
    // The apostrophe goes in before the quoting below, so it ends up inside the quotes: =1,2
    // becomes "'=1,2". Doing it afterwards would miss such fields, since they would then start
    // with a quote.
    if (!field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@' ||
                           field[0] == '\t' || field[0] == '\r')) {
        field.insert(0, 1, '\'');
    }
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    // A quote inside the field is doubled, so a"b becomes "a""b" and a reader doesn't take it for
    // the end of the field.
    for (const char c : field) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string base64(std::string_view bytes) {
    static constexpr std::string_view digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact final length, as each started group of three bytes yields four characters: 4 bytes
    // give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Goes through unsigned char first, because a negative char widened directly would set the
        // high bits and spoil the other bytes of the group.
        const auto byte = [&bytes](std::size_t at) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
        };
        // Packs up to three bytes into 24 bits, with zeros for those past the end, then cuts them
        // into four 6-bit digits. The single byte "M" (77) gives digits 19 and 16, then two
        // padding signs: "TQ==".
        const std::uint32_t group =
            byte(i) << 16U | (left > 1 ? byte(i + 1) << 8U : 0U) | (left > 2 ? byte(i + 2) : 0U);
        out += digits[group >> 18U & 63U];
        out += digits[group >> 12U & 63U];
        out += left > 1 ? digits[group >> 6U & 63U] : '=';
        out += left > 2 ? digits[group & 63U] : '=';
    }
    return out;
}

std::string gradesCsv(const ClassResult& result) {
    std::string csv = "student,outcome,passed,failed,score,reason\r\n";
    for (const StudentResult& row : result.students) {
        csv += csvField(row.student) + "," + std::string(outcomeName(row.outcome)) + "," +
               std::to_string(passedCount(row)) + "," + std::to_string(failedCount(row)) + "," +
               formatScore(score(row, result.rules)) + "," + csvField(row.reason) + "\r\n";
    }
    return csv;
}

std::string classJunit(const ClassResult& result) {
    const Counts counts = countOutcomes(result);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"" + escapedForMarkup(result.checkFile) + "\" tests=\"" +
           std::to_string(result.students.size()) + "\" failures=\"" + std::to_string(counts.failed) +
           "\" errors=\"" + std::to_string(counts.errors) + "\">\n";
    for (const StudentResult& row : result.students) {
        const std::string suite = escapedForMarkup(row.student);
        // A run that couldn't be graded is reported as the single case "run", so its suite has one
        // test, one error and no failures, whatever its verdicts.
        const bool error = row.outcome == Outcome::Error;
        // A batch that did not finish within --max-run: every rule, and the batch's own result.
        const std::size_t capped = row.cappedSeconds ? 1 : 0;
        // The cap adds one case beside the rules and one failure. With 5 rules all decided, one of
        // them failed, a capped run has 6 tests and 2 failures.
        xml += "  <testsuite name=\"" + suite + "\" tests=\"" +
               std::to_string(error ? 1 : result.rules.size() + capped) + "\" failures=\"" +
               std::to_string(error ? 0 : static_cast<std::size_t>(failedCount(row)) + capped) +
               "\" errors=\"" + (error ? "1" : "0") + "\" skipped=\"0\" time=\"" +
               fixed(row.batchSeconds.value_or(0.0), 3) + "\">\n";
        if (error) {
            xml += testcase("run", suite, "<error message=\"" + escapedForMarkup(row.reason) + "\"/>");
        } else {
            for (std::size_t i = 0; i < result.rules.size(); ++i) {
                const bool passed = i < row.verdicts.size() && row.verdicts[i].passed;
                const std::string message = i < row.verdicts.size() ? row.verdicts[i].message : "not decided";
                // The failure element is a temporary string that testcase sees through a
                // string_view. It lives until the call ends, and testcase copies it into its
                // result.
                xml += testcase(result.rules[i].name, suite,
                                passed ? "" : "<failure message=\"" + escapedForMarkup(message) + "\"/>");
            }
            if (row.cappedSeconds) {
                xml += testcase(finishesWithin(*row.cappedSeconds), suite,
                                "<failure message=\"" + escapedForMarkup(row.reason) + "\"/>");
            }
        }
        xml += "  </testsuite>\n";
    }
    return xml + "</testsuites>\n";
}

std::string gradebookCsv(const ClassResult& result) {
    std::string csv = "student,grade,feedback\r\n";
    for (const StudentResult& row : result.students) {
        // The grade of an ungraded run is left empty here, whereas gradesCsv writes the 0 that
        // score returns for it.
        const bool graded = row.outcome != Outcome::Error;
        const std::string feedback =
            std::string(outcomeName(row.outcome)) + (row.reason.empty() ? "" : ": " + row.reason);
        csv += csvField(row.student) + "," +
               (graded ? formatScore(score(row, result.rules)) : std::string()) + "," + csvField(feedback) +
               "\r\n";
    }
    return csv;
}

// The path is raw, so addRow escapes it when it becomes a link. The "runs/" folder is also assumed
// by studentHtml, whose links are relative to it.
std::string studentPage(const StudentResult& row) {
    return "runs/" + row.fileName + ".html";
}

std::string studentHtml(const ClassResult& result, const StudentResult& row, const FileReader& read) {
    // The page lies in runs/, beside the files it names.
    const auto beside = [](const std::string& relative) {
        // Rows store paths relative to the report's folder. The reader needs them whole, but a
        // link from this page needs just the last part: "runs/ada.png" becomes "ada.png". A path
        // without a slash is kept.
        const auto slash = relative.rfind('/');
        return slash == std::string::npos ? relative : relative.substr(slash + 1);
    };
    const std::string student = escapedForMarkup(row.student);
    const std::string outcome(outcomeName(row.outcome));
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += "<title>" + student + ": " + escapedForMarkup(result.checkFile) + "</title>\n";
    html += "<style>" + std::string(style) + "img.trend { max-width: 100%; }\n</style>\n</head>\n<body>\n";
    html +=
        "<h1>" + student + ": " + outcome + ", score " + formatScore(score(row, result.rules)) + "</h1>\n";
    html +=
        "<p class=\"summary\">Judged by " + escapedForMarkup(result.checkFile) +
        (result.runOptions.empty() ? std::string()
                                   : "; each run: <code>" + escapedForMarkup(result.runOptions) + "</code>") +
        (row.variant.empty() ? std::string() : "; plant variant " + escapedForMarkup(row.variant)) +
        ".</p>\n";
    if (!row.reason.empty()) {
        html += "<p class=\"reason\">" + escapedForMarkup(row.reason) + "</p>\n";
    }
    if (!row.note.empty()) {
        html += "<p class=\"note\">" + escapedForMarkup(row.note) + "</p>\n";
    }
    html += "<table>\n<thead>\n<tr><th>Rule</th><th>Weight</th><th>Verdict</th></tr>\n</thead>\n<tbody>\n";
    for (std::size_t i = 0; i < result.rules.size(); ++i) {
        const bool decided = i < row.verdicts.size();
        const bool passed = decided && row.verdicts[i].passed;
        html += "<tr><td>" + escapedForMarkup(result.rules[i].name) + "</td><td class=\"number\">" +
                formatScore(result.rules[i].weight) + "</td><td class=\"verdict " +
                (!decided ? "unknown\">–"
                 : passed ? "yes\">✓ passed"
                          : "no\">✗ " + escapedForMarkup(row.verdicts[i].message)) +
                "</td></tr>\n";
    }
    // These rows show a dash for the weight because score adds up the rules alone. A capped run
    // never shows the finished row as well.
    if (row.cappedSeconds) {
        html +=
            "<tr><td>" + escapedForMarkup(finishesWithin(*row.cappedSeconds)) +
            "</td><td class=\"number\">–</td><td class=\"verdict no\">✗ the run was ended there</td></tr>\n";
    } else if (row.batchSeconds) {
        html += "<tr><td>the batch finished</td><td class=\"number\">–</td><td class=\"verdict yes\">✓ at " +
                batchTime(row) + "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n";
    // The picture is read just to learn whether it is there; the page links to the file instead of
    // embedding it as the class page does.
    if (!row.picture.empty() && !read(row.picture).empty()) {
        html += "<h2>The run</h2>\n<p><img class=\"trend\" alt=\"the run of " + student + "\" src=\"" +
                escapedForMarkup(beside(row.picture)) + "\"></p>\n";
    }
    if (!row.serial.empty()) {
        html += "<h2>Serial lines</h2>\n<pre>" + escapedForMarkup(read(row.serial)) + "</pre>\n";
    }
    if (!row.trace.empty()) {
        html += "<p><a href=\"" + escapedForMarkup(beside(row.trace)) + "\">The trace of the run</a> (" +
                escapedForMarkup(beside(row.trace)) + ")</p>\n";
    }
    html += "<p><a href=\"../report.html\">The class report</a></p>\n</body>\n</html>\n";
    return html;
}

// The order of calls is fixed, since each helper leaves elements open for the next and the last
// line closes them. Rows appear in the order they have in the result; nothing is sorted here.
std::string classHtml(const ClassResult& result, const FileReader& read) {
    std::string html;
    addHead(html, result);
    addTableHead(html, result);
    for (const StudentResult& row : result.students) {
        addRow(html, result, row, read);
    }
    html += "</tbody>\n</table>\n</body>\n</html>\n";
    return html;
}

} // namespace pasteurizer::grade
