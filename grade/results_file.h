#pragma once

#include "grade/class_result.h"

#include <optional>
#include <string>

namespace pasteurizer::grade {

/// The name of the file in a report's folder that holds its class's results for a later merge.
inline constexpr std::string_view resultsFileName = "results.toml";

/// A class's results as the text of a TOML file: every row with its verdicts, so that the reports can be
/// written again from it (grade --merge).
std::string resultsText(const ClassResult& result);

/// Reads what resultsText wrote; on a mistake, none and the mistake in `error`.
std::optional<ClassResult> readResults(std::string_view text, const std::string& path, std::string& error);

} // namespace pasteurizer::grade
