#pragma once

#include "grade/class_result.h"
#include "grade/process_pool.h"

#include <ostream>
#include <string>
#include <vector>

namespace pasteurizer::grade {

/// `pasteurizer-sim grade ARGUMENTS...` (the arguments after "grade"): grades a class, or joins its
/// shards, with the runs started by `pool` as `program`. Says what it did on `out`, what went wrong on
/// `err`; returns the exit status: 0 all passed, 3 a run failed or could not be graded, 1 the class could
/// not be graded at all.
int runGradeCommand(const std::vector<std::string>& arguments, ProcessPool& pool, const std::string& program,
                    std::ostream& out, std::ostream& err);

/// Writes the class's reports into `outDir`: report.html, grades.csv, junit.xml and the results for a
/// merge. False, said on `err`, when one cannot be written.
bool writeClassReports(const ClassResult& result, const std::string& outDir, std::ostream& err);

/// The exit status a graded class ends with: 0 when every student passed, else 3.
int classStatus(const ClassResult& result);

} // namespace pasteurizer::grade
