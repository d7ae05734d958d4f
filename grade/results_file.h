#pragma once

#include "grade/class_result.h"
#include "run/expected.h"

#include <string>
#include <string_view>

namespace pasteurizer::grade {

/// The name of the file in a report's folder that holds its class's results for a later merge.
inline constexpr std::string_view resultsFileName = "results.toml";

/// A class's results as the text of a TOML file: every row with its verdicts, so that the reports can be
/// written again from it (grade --merge), and last an [end] table with the count of students.
std::string resultsText(const ClassResult& result);

/// Reads what resultsText wrote; a mistake fails with "PATH:LINE: what" or "PATH: what", and so does a
/// file without its [end] or with fewer students than it counts: a file cut short.
Expected<ClassResult> readResults(std::string_view text, const std::string& path);

} // namespace pasteurizer::grade
