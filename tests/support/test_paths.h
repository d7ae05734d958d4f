// Paths the build hands a test program: the program under test, firmware and fixtures built beside it, files
// of the source tree. Each test program that needs some gets them from one small file the build generates
// (pasteurizer_test_paths() in tests/CMakeLists.txt), so that none of its other sources depends on where the
// tree lies, and a compiler cache serves them to every checkout of the same sources.
#pragma once

#include <string_view>

namespace pasteurizer::testing {

/// The path the build gave this test program under `name`; ends the program with a message naming it when
/// the build gave none.
const char* testPath(std::string_view name);

} // namespace pasteurizer::testing
