#include "grade/submissions.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>

namespace pasteurizer::grade {
namespace {

namespace fs = std::filesystem;

const ControllerKind* kindOf(const fs::path& file) {
    for (const ControllerKind& kind : controllerKinds()) {
        if (file.extension() == kind.extension) {
            return &kind;
        }
    }
    return nullptr;
}

// "controller script (.toml), a firmware image (.hex, .elf)": each kind once, with its endings.
std::string knownEndings() {
    std::string text;
    std::string_view last;
    for (const ControllerKind& kind : controllerKinds()) {
        if (kind.name == last) {
            text.insert(text.size() - 1, ", " + std::string(kind.extension));
            continue;
        }
        text +=
            (text.empty() ? "" : ", a ") + std::string(kind.name) + " (" + std::string(kind.extension) + ")";
        last = kind.name;
    }
    return text;
}

// The suffixes the Arduino IDE ("Export compiled binary") and arduino-cli put between a sketch's name
// and a firmware file's extension.
constexpr std::array<std::string_view, 4> ideSuffixes{".ino", ".standard", ".with_bootloader", ".mega"};

// A firmware file's name without its extension and the ".with_bootloader" the IDE adds to the export that
// carries the bootloader: the same for the images of one build ("batch.ino.standard" for both of the
// IDE's exports, "batch.ino" for arduino-cli's .hex, .elf and .with_bootloader.hex).
std::string buildOf(const fs::path& file) {
    std::string name = file.stem().string();
    constexpr std::string_view bootloader = ".with_bootloader";
    if (const auto at = name.find(bootloader); at != std::string::npos) {
        name.erase(at, bootloader.size());
    }
    return name;
}

// Which of the images of one build the board runs: the program alone before the one carrying the
// bootloader (the board leaves the bootloader out, but the program alone is what the student meant),
// an ELF file before a HEX file (its header names the MCU).
int preference(const fs::path& file) {
    const bool bootloader = file.filename().string().find(".with_bootloader") != std::string::npos;
    return (bootloader ? 2 : 0) + (file.extension() == ".elf" ? 0 : 1);
}

void useController(Submission& submission, const fs::path& file, const ControllerKind& kind) {
    submission.controller = file.string();
    submission.kind = &kind;
    submission.port = std::string(kind.port) + submission.controller;
}

// True when `path`, with every link in it followed, is `folder` or lies in it; false also when either
// cannot be followed to its end.
bool staysIn(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    if (error) {
        return false;
    }
    const fs::path home = fs::canonical(folder, error);
    if (error) {
        return false;
    }
    auto inside = real.begin();
    for (auto part = home.begin(); part != home.end(); ++part, ++inside) {
        if (inside == real.end() || *inside != *part) {
            return false;
        }
    }
    return true;
}

constexpr std::string_view noLinkOut =
    "the grader follows no link out of the folder a submission is handed in from";

// A folder: the one controller directly in it.
void lookInFolder(Submission& submission, const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::error_code typeError;
        if (entry.is_regular_file(typeError) && kindOf(entry.path()) != nullptr) {
            found.push_back(entry.path());
        }
    }
    if (error) {
        submission.problem = "the folder cannot be read: " + error.message();
        return;
    }
    std::sort(found.begin(), found.end());
    if (found.empty()) {
        submission.problem = "the folder holds no controller: a " + knownEndings();
        return;
    }
    // The images of one build (the IDE's export with and without the bootloader, arduino-cli's .hex and
    // .elf) are one program: the folder holds that one.
    const bool oneBuild = std::all_of(found.begin(), found.end(), [&found](const fs::path& file) {
        return kindOf(file)->firmware && buildOf(file) == buildOf(found.front());
    });
    if (oneBuild) {
        std::stable_sort(found.begin(), found.end(),
                         [](const fs::path& a, const fs::path& b) { return preference(a) < preference(b); });
        found.resize(1);
    }
    if (found.size() > 1) {
        std::string names;
        for (const fs::path& file : found) {
            names += (names.empty() ? "" : ", ") + printable(file.filename().string());
        }
        submission.problem = "the folder holds " + std::to_string(found.size()) + " controllers (" + names +
                             "): it should hold one";
        return;
    }
    if (!staysIn(found.front(), folder)) {
        submission.problem = printable(found.front().filename().string()) +
                             " is a link to a file outside the folder: " + std::string(noLinkOut);
        return;
    }
    useController(submission, found.front(), *kindOf(found.front()));
}

Submission lookAt(const std::string& given) {
    Submission submission;
    submission.path = given;
    const fs::path path(given);
    // The submission by its own name ("class/bob/" is "class/bob"), and the folder it was handed in from.
    const fs::path normal = path.lexically_normal();
    const fs::path named = normal.has_filename() ? normal : normal.parent_path();
    const fs::path handedInFrom = named.has_parent_path() ? named.parent_path() : fs::path(".");
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) {
        submission.student = printable(named.filename().string());
        if (!staysIn(path, handedInFrom)) {
            submission.problem = "a link to a folder outside " + printable(handedInFrom.string()) + ": " +
                                 std::string(noLinkOut);
        } else {
            lookInFolder(submission, path);
        }
    } else {
        submission.student = printable(studentOf(path.filename().string()));
        if (!fs::exists(status)) {
            submission.problem = "no such file or folder";
        } else if (!staysIn(path, handedInFrom)) {
            submission.problem = "a link to a file outside " + printable(handedInFrom.string()) + ": " +
                                 std::string(noLinkOut);
        } else if (!fs::is_regular_file(status)) {
            submission.problem = "neither a file nor a folder";
        } else if (const ControllerKind* kind = kindOf(path)) {
            useController(submission, path, *kind);
        } else {
            submission.problem =
                "not a controller: a submission is a " + knownEndings() + ", or a folder holding one";
        }
    }
    if (submission.student.empty()) {
        submission.student = printable(given);
    }
    return submission;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// Gives each submission a name to show and a file name of its own. Two students whose names differ only
// in bytes that are not UTF-8 show as the same name: the later is told apart by " (2)", " (3)", ... Two
// file names that differ only in case are the same on some file systems.
void makeNamesUnique(std::vector<Submission>& submissions) {
    std::set<std::string> shown;
    std::set<std::string> taken;
    for (Submission& submission : submissions) {
        const std::string student = submission.student;
        for (int n = 2; !shown.insert(submission.student).second; ++n) {
            submission.student = student + " (" + std::to_string(n) + ")";
        }
        const std::string base = safeFileName(student);
        std::string name = base;
        for (int n = 2; !taken.insert(lowerCase(name)).second; ++n) {
            name = base + "-" + std::to_string(n);
        }
        submission.fileName = name;
    }
}

constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the UTF-8 sequence that starts at `i`, or 0 when none does.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char first = byte(i);
    std::size_t length = 0;
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) {
            return 0;
        }
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    const unsigned char second = byte(i + 1);
    if ((first == 0xe0 && second < 0xa0) || (first == 0xed && second >= 0xa0) ||
        (first == 0xf0 && second < 0x90) || (first == 0xf4 && second >= 0x90)) {
        return 0;
    }
    return length;
}

} // namespace

const std::vector<ControllerKind>& controllerKinds() {
    static const std::vector<ControllerKind> kinds{{"controller script", ".toml", "virtual:script:", false},
                                                   {"firmware image", ".hex", "avr:", true},
                                                   {"firmware image", ".elf", "avr:", true}};
    return kinds;
}

std::string studentOf(std::string_view fileName) {
    const fs::path file{std::string(fileName)};
    std::string name = file.stem().string();
    const ControllerKind* kind = kindOf(file);
    if (kind == nullptr || !kind->firmware) {
        return name;
    }
    for (bool cut = true; cut;) {
        cut = false;
        for (const std::string_view suffix : ideSuffixes) {
            if (name.size() > suffix.size() && name.ends_with(suffix)) {
                name.resize(name.size() - suffix.size());
                cut = true;
            }
        }
    }
    return name;
}

std::string safeFileName(std::string_view name) {
    constexpr std::size_t longest = 60;
    std::string safe;
    for (const char c : name.substr(0, longest)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-' || (c == '.' && !safe.empty());
        safe += plain ? c : '_';
    }
    if (std::all_of(safe.begin(), safe.end(), [](char c) { return c == '_'; })) {
        return safe.empty() ? "submission" : "submission" + safe;
    }
    return safe;
}

std::string printable(std::string_view text) {
    std::string out = wellFormedUtf8(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return out;
}

std::string wellFormedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i];
            ++i;
            continue;
        }
        const std::size_t length = utf8Length(text, i);
        const std::string_view character = text.substr(i, length);
        const bool refusedByXml = character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF";
        out.append(length == 0 || refusedByXml ? replacement : character);
        i += std::max<std::size_t>(length, 1);
    }
    return out;
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
        } else if (const std::size_t length = utf8Length(text, i); length > 0) {
            i += length;
        } else {
            return false;
        }
    }
    return true;
}

std::vector<Submission> findSubmissions(const std::vector<std::string>& paths) {
    std::vector<Submission> submissions;
    submissions.reserve(paths.size());
    for (const std::string& path : paths) {
        submissions.push_back(lookAt(path));
    }
    std::sort(submissions.begin(), submissions.end(), [](const Submission& a, const Submission& b) {
        return a.student != b.student ? a.student < b.student : a.path < b.path;
    });
    makeNamesUnique(submissions);
    return submissions;
}

std::vector<Submission> shardOf(const std::vector<Submission>& sorted, int shard, int shards) {
    std::vector<Submission> part;
    for (std::size_t i = static_cast<std::size_t>(shard - 1); i < sorted.size();
         i += static_cast<std::size_t>(shards)) {
        part.push_back(sorted[i]);
    }
    return part;
}

} // namespace pasteurizer::grade
