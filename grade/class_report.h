#pragma once

#include "grade/class_result.h"

#include <functional>
#include <string>
#include <string_view>

namespace pasteurizer::grade {

/// grades.csv: `student,outcome,passed,failed,score,reason`, one row per student, RFC 4180 (fields with a
/// comma, a quote or a line end quoted, lines ended by CR LF). A field that a spreadsheet would take for
/// a formula (it starts with =, +, -, @, a tab or a CR) starts with a ' instead.
std::string gradesCsv(const ClassResult& result);

/// junit.xml: one test suite per student, one test case per rule; a run that could not be graded is one
/// test case "run" with an error.
std::string classJunit(const ClassResult& result);

/// The bytes of a file of the report's folder by its relative path; empty when it cannot be read.
using FileReader = std::function<std::string(const std::string& relative)>;

/// report.html: one page that needs no other file but the trace files it links to: its style inline,
/// each run's picture as a data: address. Every text from a student or the check file is escaped.
std::string classHtml(const ClassResult& result, const FileReader& read);

/// gradebook.csv: the class's scores as a gradebook imports them (Moodle's "Import grades" from a CSV
/// file, and any gradebook that maps an identifier column and a grade column): `student,grade,feedback`,
/// the grade the score from 0 to 100, the feedback the row's outcome and reason. A run that could not be
/// graded has no grade (an empty field, which a gradebook leaves as it was): the instructor looks at it.
std::string gradebookCsv(const ClassResult& result);

/// runs/NAME.html: one student's own page, to hand them: their outcome, score and reason, each rule with
/// its verdict and when it failed, the picture of the run, their serial lines and a link to their trace.
/// Every file it names lies beside it in runs/.
std::string studentHtml(const ClassResult& result, const StudentResult& row, const FileReader& read);

/// The student's page, relative to the report's folder: "runs/NAME.html".
std::string studentPage(const StudentResult& row);

/// Text made safe for HTML and XML: & < > " ' as references, control characters dropped, bytes that are
/// not UTF-8 replaced (wellFormedUtf8).
std::string escapedForMarkup(std::string_view text);

/// A CSV field as RFC 4180 writes it, in UTF-8 (wellFormedUtf8).
std::string csvField(std::string_view text);

/// Bytes in base 64 (RFC 4648).
std::string base64(std::string_view bytes);

} // namespace pasteurizer::grade
