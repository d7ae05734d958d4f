#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pasteurizer::grade {

/// A kind of controller the program runs headless, known by its file's ending.
struct ControllerKind {
    std::string_view name;      // "controller script"
    std::string_view extension; // ".toml"
    std::string_view port;      // what --port takes before the file: "virtual:script:"
    bool firmware = false;      // a firmware image run on the simulated board (--port avr)
};

/// The kinds of controller a submission can be, in the order a folder is searched.
const std::vector<ControllerKind>& controllerKinds();

/// One student's submission.
struct Submission {
    /// The student's name: the file's name without its extension (and a firmware image's without the
    /// Arduino IDE's suffixes: studentOf), or the folder's name; shown as it is (escaped) in the reports.
    std::string student;
    /// The name the student's files in the report's folder are made from: only letters, digits, '.', '_'
    /// and '-', not starting with '.', unique in the class.
    std::string fileName;
    /// The path as given on the command line.
    std::string path;
    /// The controller's file, its kind, and what --port takes to run it; empty when `problem` says why
    /// not.
    std::string controller;
    const ControllerKind* kind = nullptr;
    std::string port;
    /// Why the submission cannot be run; empty when it can.
    std::string problem;
    /// A firmware image's board, what --avr-mcu takes (empty: the board's default), and why that board
    /// when the grader chose it from the file (firmwareBoard).
    std::string mcu;
    std::string boardNote;
};

/// Looks at each path (a file, or a folder holding one controller) and names its student. The class comes
/// back sorted by student name (then path), with unique names to show and unique file names: the same for
/// the same paths, in any order, on any machine. No link is followed out of the folder a submission was
/// handed in from (a file's folder, or a folder submission itself), and nothing of a file found there is
/// read: a submission that is such a link gets its `problem`.
std::vector<Submission> findSubmissions(const std::vector<std::string>& paths);

/// The student's name a submission file's name gives: without its extension and, for a firmware image,
/// without the suffixes the Arduino IDE and arduino-cli add (".ino", ".standard", ".with_bootloader",
/// ".mega"): "Alan" from "Alan.ino.with_bootloader.standard.hex".
std::string studentOf(std::string_view fileName);

/// A name made safe for a file name: characters other than letters, digits, '.', '_' and '-' become '_',
/// a leading '.' too; at most 60 bytes; "submission" when nothing is left.
std::string safeFileName(std::string_view name);

/// A text from a student made fit to show: control characters become '?', and bytes that are not UTF-8
/// (a file name from a zip made on Windows) the replacement character U+FFFD.
std::string printable(std::string_view text);

/// Text as UTF-8 that every reader takes: each byte that is not part of a UTF-8 character, and each of
/// U+FFFE and U+FFFF (which XML refuses), becomes U+FFFD; the rest stays as it is.
std::string wellFormedUtf8(std::string_view text);

/// True when `text` is UTF-8 throughout, as the program's command line takes a path unchanged.
bool isUtf8(std::string_view text);

/// The part of a sorted class that shard `shard` of `shards` (1 to shards) grades: every shards-th
/// student, from the shard-th on.
std::vector<Submission> shardOf(const std::vector<Submission>& sorted, int shard, int shards);

} // namespace pasteurizer::grade
