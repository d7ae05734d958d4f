#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// Where the program finds its sound files. A cue names its file relative to the working directory, with
// a backslash between folder and file ("Sounds\clockChimes.wav"); the program looks for it in a short,
// fixed list of folders and never outside them.

namespace pasteurizer {

/// The data folder that belongs to a program file: `<its folder>/../share/pasteurizer-sim`, so that
/// /usr/local/bin/pasteurizer-sim finds /usr/local/share/pasteurizer-sim.
[[nodiscard]] std::filesystem::path dataFolderOf(const std::filesystem::path& program);

/// The folders searched for sound files, in order: the working directory, then the running program's
/// data folder (dataFolderOf), when the program's own path is known.
[[nodiscard]] std::vector<std::filesystem::path> defaultSoundFolders();

/// A cue's file name as a relative path: backslashes and slashes separate folders. Nothing when the name
/// could lead out of the folder it is looked up in (an absolute name, a drive, "..") or has empty parts.
[[nodiscard]] std::optional<std::filesystem::path> relativeSoundPath(std::string_view name);

/// The first regular file `folder/name` in the folders, in their order; nothing when there is none or
/// the name is not a safe relative name.
[[nodiscard]] std::optional<std::filesystem::path>
findSoundFile(std::string_view name, const std::vector<std::filesystem::path>& folders);

} // namespace pasteurizer
