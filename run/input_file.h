#pragma once

// The files the program reads its settings from (check files, fault scenarios, controller scripts, GPIO
// maps, firmware, a password): read whole, with a bound on their size, only when they are regular files,
// or refused with the reason.

#include "run/expected.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace pasteurizer {

/// The largest settings file the program reads: 1 MB, far more than any real file needs.
inline constexpr std::size_t largestInputFile = 1'000'000;
/// The most rules, faults or states one file may hold.
inline constexpr std::size_t mostInputEntries = 1'000;

/// The whole text of the regular file at `path`, at most `largest` bytes; else the reason alone: the
/// system's ("No such file or directory", "Is a directory"), "it is a named pipe, not a regular file" (a
/// device, a socket likewise), or "it is larger than 1 MB (1000000 bytes)". What is not a regular file is
/// refused before it is opened, so that a named pipe nobody writes, or a device that never ends (such as
/// /dev/zero), neither blocks the program nor fills its memory.
Expected<std::string> readRegularFile(const std::string& path, std::size_t largest);

/// The whole text of the file at `path`, `what` naming it in messages ("check file", ...); "PATH: cannot
/// read the WHAT: REASON" when it cannot be read, is not a regular file or is larger than `largest`
/// ("... it is larger than 1 MB (1000000 bytes), the most a WHAT may be").
Expected<std::string> readInputFile(const std::string& path, std::string_view what,
                                    std::size_t largest = largestInputFile);

/// The whole text of the open `file` (standard input, say), bounded and refused the same way, `name`
/// naming it in messages ("standard input: cannot read the WHAT: REASON"). The file stays open.
Expected<std::string> readInputStream(std::FILE* file, const std::string& name, std::string_view what);

/// Whether one file may hold `count` entries of KIND: "more than 1000 KIND (COUNT), the most one file may
/// hold" when `count` is above mostInputEntries.
Expected<void> checkEntryCount(std::size_t count, std::string_view kind);

} // namespace pasteurizer
