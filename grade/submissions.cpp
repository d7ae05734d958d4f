#include "grade/submissions.h"

#include <algorithm>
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

std::string knownEndings() {
    std::string text;
    for (const ControllerKind& kind : controllerKinds()) {
        text +=
            (text.empty() ? "" : ", ") + std::string(kind.name) + " (" + std::string(kind.extension) + ")";
    }
    return text;
}

void useController(Submission& submission, const fs::path& file, const ControllerKind& kind) {
    submission.controller = file.string();
    submission.port = std::string(kind.port) + submission.controller;
}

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
    if (found.size() > 1) {
        std::string names;
        for (const fs::path& file : found) {
            names += (names.empty() ? "" : ", ") + file.filename().string();
        }
        submission.problem = "the folder holds " + std::to_string(found.size()) + " controllers (" + names +
                             "): it should hold one";
        return;
    }
    useController(submission, found.front(), *kindOf(found.front()));
}

Submission lookAt(const std::string& given) {
    Submission submission;
    submission.path = given;
    fs::path path(given);
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) {
        const fs::path normal = path.lexically_normal();
        const fs::path name = normal.has_filename() ? normal.filename() : normal.parent_path().filename();
        submission.student = printable(name.string());
        lookInFolder(submission, path);
    } else {
        submission.student = printable(path.stem().string());
        if (!fs::exists(status)) {
            submission.problem = "no such file or folder";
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

// Gives each submission a file name of its own; two names that differ only in case are two names the
// same on some file systems.
void makeFileNamesUnique(std::vector<Submission>& submissions) {
    std::set<std::string> taken;
    for (Submission& submission : submissions) {
        const std::string base = safeFileName(submission.student);
        std::string name = base;
        for (int n = 2; !taken.insert(lowerCase(name)).second; ++n) {
            name = base + "-" + std::to_string(n);
        }
        submission.fileName = name;
    }
}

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
    static const std::vector<ControllerKind> kinds{{"controller script", ".toml", "virtual:script:"}};
    return kinds;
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
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t length = utf8Length(text, i);
        if (length == 0) {
            out += '?';
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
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
    makeFileNamesUnique(submissions);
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
