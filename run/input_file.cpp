#include "run/input_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace pasteurizer {
namespace {

namespace fs = std::filesystem;

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A size as the messages give it: "1 MB", "64 kB", "300 bytes".
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t mega = 1'000'000;
    constexpr std::size_t kilo = 1'000;
    if (bytes >= mega && bytes % mega == 0) {
        return std::to_string(bytes / mega) + " MB";
    }
    if (bytes >= kilo && bytes % kilo == 0) {
        return std::to_string(bytes / kilo) + " kB";
    }
    return std::to_string(bytes) + " bytes";
}

// Why a file of this type is no file to read; empty for a regular file.
std::string refusedType(fs::file_type type) {
    switch (type) {
    case fs::file_type::regular:
        return {};
    case fs::file_type::directory:
        return std::strerror(EISDIR);
    case fs::file_type::fifo:
        return "it is a named pipe, not a regular file";
    case fs::file_type::character:
    case fs::file_type::block:
        return "it is a device, not a regular file";
    case fs::file_type::socket:
        return "it is a socket, not a regular file";
    default:
        return "it is not a regular file";
    }
}

// A file read, or why not; `tooLarge` when the reason is its size.
struct Read {
    std::string text;
    std::string reason;
    bool tooLarge = false;
};

// The rest of the open `file`, read in pieces to one byte past the bound: a file that grows while it is
// read, or a pipe, is bounded too.
Read readOpen(std::FILE* file, std::size_t largest) {
    std::string text;
    std::array<char, 65536> piece{};
    while (text.size() <= largest) {
        const std::size_t want = std::min(piece.size(), largest + 1 - text.size());
        errno = 0;
        const std::size_t got = std::fread(piece.data(), 1, want, file);
        text.append(piece.data(), got);
        if (got < want) {
            break;
        }
    }
    if (std::ferror(file) != 0) {
        return {{}, std::strerror(errno != 0 ? errno : EIO)};
    }
    if (text.size() > largest) {
        return {
            {}, "it is larger than " + sizeText(largest) + " (" + std::to_string(largest) + " bytes)", true};
    }
    return {std::move(text), {}};
}

Read readBounded(const std::string& path, std::size_t largest) {
    // The type is asked before the file is opened: opening a named pipe would wait for a writer.
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        return {{}, error.message()};
    }
    if (std::string refused = refusedType(status.type()); !refused.empty()) {
        return {{}, std::move(refused)};
    }
    const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rbe"));
    if (!file) {
        return {{}, std::strerror(errno)};
    }
    return readOpen(file.get(), largest);
}

// "NAME: cannot read the WHAT: REASON", or the text read.
Expected<std::string> told(Read read, const std::string& name, std::string_view what) {
    if (read.reason.empty()) {
        return std::move(read.text);
    }
    if (read.tooLarge) {
        read.reason += ", the most a " + std::string(what) + " may be";
    }
    return Failure::in(name, "cannot read the " + std::string(what) + ": " + read.reason);
}

} // namespace

Expected<std::string> readRegularFile(const std::string& path, std::size_t largest) {
    Read read = readBounded(path, largest);
    if (!read.reason.empty()) {
        return Failure(std::move(read.reason));
    }
    return std::move(read.text);
}

Expected<std::string> readInputFile(const std::string& path, std::string_view what, std::size_t largest) {
    return told(readBounded(path, largest), path, what);
}

Expected<std::string> readInputStream(std::FILE* file, const std::string& name, std::string_view what) {
    return told(readOpen(file, largestInputFile), name, what);
}

Expected<void> checkEntryCount(std::size_t count, std::string_view kind) {
    if (count <= mostInputEntries) {
        return {};
    }
    return Failure("more than " + std::to_string(mostInputEntries) + " " + std::string(kind) + " (" +
                   std::to_string(count) + "), the most one file may hold");
}

} // namespace pasteurizer
